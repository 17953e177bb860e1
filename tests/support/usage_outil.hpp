// The command lines citations-outil must refuse as usage errors, and the
// line it gives for each one: what is wrong, then where the usage is.
#pragma once

#include <string>
#include <vector>

inline const std::string kUsageFirstLine =
    "Usage : citations-outil [--fichier CHEMIN] COMMANDE [ARGUMENTS]\n";

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
  std::string command = {};  // whose own --aide the line points to; empty: the general one
};

// The whole of standard error for the case.
inline std::string ExpectedUsageError(const UsageCase& c) {
  return "citations-outil : " + c.message + " ; plus d'aide : citations-outil " +
         (c.command.empty() ? "" : c.command + " ") + "--aide\n";
}

inline const UsageCase kUsageCases[] = {
    {{},
     "aucune commande ; choisissez-en une : chercher, hasard, exporter, importer, clefs, verifier, "
     "ajouter, afficher, modifier, supprimer, doublons, fusionner, config-git, "
     "synchroniser, historique"},
    // A slip of a few letters names the nearest commands; another word, none.
    {{"effacer"}, "commande inconnue : \xC2\xAB effacer \xC2\xBB"},
    {{"cherche", "rose"},
     "commande inconnue : \xC2\xAB cherche \xC2\xBB ; la plus proche est chercher"},
    {{"Verifeir"}, "commande inconnue : \xC2\xAB Verifeir \xC2\xBB ; la plus proche est verifier"},
    {{"v\xC3\xA9rifer"},
     "commande inconnue : \xC2\xAB v\xC3\xA9rifer \xC2\xBB ; la plus proche est verifier"},
    {{"clef"}, "commande inconnue : \xC2\xAB clef \xC2\xBB ; la plus proche est clefs"},
    {{"fusionne"}, "commande inconnue : \xC2\xAB fusionne \xC2\xBB ; la plus proche est fusionner"},
    {{"modifer"}, "commande inconnue : \xC2\xAB modifer \xC2\xBB ; la plus proche est modifier"},
    {{"config"}, "commande inconnue : \xC2\xAB config \xC2\xBB ; la plus proche est config-git"},
    {{"x"}, "commande inconnue : \xC2\xAB x \xC2\xBB"},
    {{std::string(5000, 'c')},
     "commande inconnue : \xC2\xAB " + std::string(5000, 'c') + " \xC2\xBB"},
    {{"chercher"},
     "chercher attend au moins un mot, ou --clef, --sans-clef, --motif ou --champ",
     "chercher"},
    {{"chercher", "--mot", "--exact"},
     "chercher attend au moins un mot, ou --clef, --sans-clef, --motif ou --champ",
     "chercher"},
    {{"chercher", ""}, "chercher n'accepte pas de mot vide", "chercher"},
    {{"exporter"},
     "l'option --format est obligatoire : --format texte, fortune, csv, json, jsonl ou html",
     "exporter"},
    {{"exporter", "--format", "xml"},
     "format inconnu pour cette commande : \xC2\xAB xml \xC2\xBB ; choisissez texte, fortune, "
     "csv, json, jsonl ou html",
     "exporter"},
    {{"importer", "--format", "xml", "f"},
     "format inconnu pour cette commande : \xC2\xAB xml \xC2\xBB ; choisissez texte, fortune, "
     "csv, json, jsonl, liseuse ou kobo",
     "importer"},
    {{"importer", "--format", "csv", "--clefs", "lu", "f"},
     "l'option --clefs ne sert qu'aux formats liseuse et kobo",
     "importer"},
    {{"importer", "--format", "kobo", "-"},
     "le format kobo lit une base dans son fichier, pas l'entr\xC3\xA9"
     "e standard",
     "importer"},
    {{"importer", "--format", "csv", "--encodage", "ebcdic", "f"},
     "encodage inconnu : \xC2\xAB ebcdic \xC2\xBB ; choisissez utf-8, windows-1252 ou latin1",
     "importer"},
    {{"exporter", "--format", "csv", "--essai"},
     "l'option --essai ne sert qu'\xC3\xA0 importer",
     "exporter"},
    {{"importer", "--format", "csv"}, "importer attend au moins un FICHIER", "importer"},
    {{"importer", "--format", "csv", "a", "-"},
     "importer lit l'entr\xC3\xA9"
     "e standard (-) seule, sans autre FICHIER",
     "importer"},
    {{"importer", "--format", "json", "--colonnes", "texte=Citation", "f"},
     "l'option --colonnes ne sert qu'au format csv",
     "importer"},
    {{"importer", "--format", "csv", "--colonnes", "auteur=Opus", "f"},
     "--colonnes : \xC2\xAB auteur=Opus \xC2\xBB n'est pas CHAMP=COLONNE (texte, opus, page ou "
     "clefs) ; par exemple --colonnes texte=Citation,opus=Auteur",
     "importer"},
    {{"chercher", "--couleur", "bleu", "x"},
     "couleur inconnue : \xC2\xAB bleu \xC2\xBB ; choisissez auto, toujours ou jamais",
     "chercher"},
    {{"verifier", "en-trop"}, "argument en trop : \xC2\xAB en-trop \xC2\xBB", "verifier"},
    {{"hasard", "--format", "csv"},
     "l'option --format ne sert qu'\xC3\xA0 exporter et importer",
     "hasard"},
    {{"exporter", "--clef", "x", "--format", "csv"},
     "l'option --clef ne sert qu'\xC3\xA0 chercher et hasard",
     "exporter"},
    {{"hasard", "--compter"},
     "l'option --compter ne sert qu'\xC3\xA0 chercher et doublons",
     "hasard"},
    {{"chercher", "--court", "5", "x"}, "l'option --court ne sert qu'\xC3\xA0 hasard", "chercher"},
    {{"chercher", "--champ", "auteur", "x"},
     "champ inconnu : \xC2\xAB auteur \xC2\xBB ; choisissez texte, opus ou clefs",
     "chercher"},
    {{"hasard", "--court", "0"},
     "l'option --court attend un nombre de caract\xC3\xA8res, par exemple --court 160",
     "hasard"},
    {{"hasard", "--court", "12x"},
     "l'option --court attend un nombre de caract\xC3\xA8res, par exemple --court 160",
     "hasard"},
    // The value of the last option lies past the end of the arguments.
    {{"verifier", "--fichier"}, "l'option --fichier attend une valeur", "verifier"},
    {{"hasard", "--clef"}, "l'option --clef attend une valeur", "hasard"},
    {{"chercher", "x", "--motif"}, "l'option --motif attend une valeur", "chercher"},
    {{"verifier", "--fichier="}, "l'option --fichier attend une valeur", "verifier"},
    {{"--fichier", "a", "--fichier", "b", "verifier"},
     "option --fichier donn\xC3\xA9"
     "e deux fois",
     "verifier"},
    {{"verifier", "-x"}, "option inconnue : \xC2\xAB -x \xC2\xBB", "verifier"},
    {{"verifier", "--inconnue"}, "option inconnue : \xC2\xAB --inconnue \xC2\xBB", "verifier"},
    {{"--version", "verifier"}, "l'option --version s'emploie seule : citations-outil --version"},
    {{"verifier", "--version"}, "l'option --version s'emploie seule : citations-outil --version"},
    // The accented spelling is the same command.
    {{"v\xC3\xA9rifier", "en-trop"}, "argument en trop : \xC2\xAB en-trop \xC2\xBB", "verifier"},
    // Numbers out of range, a negative one included (which getopt reads as options).
    {{"afficher", "-2147483648"},
     "num\xC3\xA9ro hors limites : \xC2\xAB -2147483648 \xC2\xBB ; les citations sont "
     "num\xC3\xA9rot\xC3\xA9"
     "es de 1 \xC3\xA0 la derni\xC3\xA8re",
     "afficher"},
    {{"supprimer", "--oui", "99999999999"},
     "num\xC3\xA9ro hors limites : \xC2\xAB 99999999999 \xC2\xBB ; les citations sont "
     "num\xC3\xA9rot\xC3\xA9"
     "es de 1 \xC3\xA0 la derni\xC3\xA8re",
     "supprimer"},
    {{"modifier", "0", "--texte", "x"},
     "num\xC3\xA9ro hors limites : \xC2\xAB 0 \xC2\xBB ; les citations sont "
     "num\xC3\xA9rot\xC3\xA9"
     "es de 1 \xC3\xA0 la derni\xC3\xA8re",
     "modifier"},
    {{"afficher", "douze"},
     "num\xC3\xA9ro de citation attendu (1, 2... une plage 3-7 ou derni\xC3\xA8re) : "
     "\xC2\xAB douze \xC2\xBB",
     "afficher"},
    {{"chercher", "-5"},
     "option inconnue : \xC2\xAB -5 \xC2\xBB ; un mot qui commence par - s'\xC3\xA9"
     "crit apr\xC3\xA8s --",
     "chercher"},
};
