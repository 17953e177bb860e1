// The command lines citations-outil must refuse as usage errors, and the
// line it gives for each one.
#pragma once

#include <string>
#include <vector>

inline const std::string kUsageFirstLine =
    "Usage : citations-outil [--fichier CHEMIN] COMMANDE [ARGUMENTS]\n";

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

inline const UsageCase kUsageCases[] = {
    {{}, "aucune commande ; choisissez-en une ci-dessous"},
    {{"effacer"}, "commande inconnue : \xC2\xAB effacer \xC2\xBB"},
    {{"chercher"}, "chercher attend au moins un mot (ou --motif EXPR)"},
    {{"chercher", ""}, "chercher n'accepte pas de mot vide"},
    {{"exporter"},
     "l'option --format est obligatoire : --format texte, fortune, csv, json ou jsonl"},
    {{"exporter", "--format", "xml"},
     "format inconnu pour cette commande : \xC2\xAB xml \xC2\xBB ; choisissez texte, fortune, "
     "csv, json ou jsonl"},
    {{"importer", "--format", "xml", "f"},
     "format inconnu pour cette commande : \xC2\xAB xml \xC2\xBB ; choisissez texte, fortune, "
     "csv, json ou jsonl"},
    {{"importer", "--format", "csv", "--encodage", "ebcdic", "f"},
     "encodage inconnu : \xC2\xAB ebcdic \xC2\xBB ; choisissez utf-8, windows-1252 ou latin1"},
    {{"exporter", "--format", "csv", "--essai"}, "l'option --essai ne sert qu'\xC3\xA0 importer"},
    {{"importer", "--format", "csv"}, "importer attend au moins un FICHIER"},
    {{"importer", "--format", "csv", "a", "-"},
     "importer lit l'entr\xC3\xA9"
     "e standard (-) seule, sans autre FICHIER"},
    {{"importer", "--format", "json", "--colonnes", "texte=Citation", "f"},
     "l'option --colonnes ne sert qu'au format csv"},
    {{"importer", "--format", "csv", "--colonnes", "auteur=Opus", "f"},
     "--colonnes : \xC2\xAB auteur=Opus \xC2\xBB n'est pas CHAMP=COLONNE (texte, opus, page ou "
     "clefs) ; par exemple --colonnes texte=Citation,opus=Auteur"},
    {{"chercher", "--couleur", "bleu", "x"},
     "couleur : \xC2\xAB bleu \xC2\xBB ; choisissez auto, toujours ou jamais"},
    {{"verifier", "en-trop"}, "argument en trop : \xC2\xAB en-trop \xC2\xBB"},
    {{"hasard", "--format", "csv"}, "l'option --format ne sert qu'\xC3\xA0 exporter et importer"},
    {{"exporter", "--clef", "x", "--format", "csv"},
     "l'option --clef ne sert qu'\xC3\xA0 chercher et hasard"},
    {{"hasard", "--compter"}, "l'option --compter ne sert qu'\xC3\xA0 chercher"},
    {{"chercher", "--court", "5", "x"}, "l'option --court ne sert qu'\xC3\xA0 hasard"},
    {{"chercher", "--champ", "auteur", "x"},
     "champ inconnu : \xC2\xAB auteur \xC2\xBB ; choisissez texte, opus ou clefs"},
    {{"hasard", "--court", "0"},
     "l'option --court attend un nombre de caract\xC3\xA8res, par exemple --court 160"},
    {{"hasard", "--court", "12x"},
     "l'option --court attend un nombre de caract\xC3\xA8res, par exemple --court 160"},
    // The value of the last option lies past the end of the arguments.
    {{"verifier", "--fichier"}, "l'option --fichier attend une valeur"},
    {{"hasard", "--clef"}, "l'option --clef attend une valeur"},
    {{"chercher", "x", "--motif"}, "l'option --motif attend une valeur"},
    {{"verifier", "--fichier="}, "l'option --fichier attend une valeur"},
    {{"--fichier", "a", "--fichier", "b", "verifier"},
     "option --fichier donn\xC3\xA9"
     "e deux fois"},
    {{"verifier", "-x"}, "option inconnue : \xC2\xAB -x \xC2\xBB"},
    {{"verifier", "--inconnue"}, "option inconnue : \xC2\xAB --inconnue \xC2\xBB"},
    {{"--version", "verifier"}, "l'option --version s'emploie seule : citations-outil --version"},
    {{"verifier", "--version"}, "l'option --version s'emploie seule : citations-outil --version"},
};
