#include "outil/arguments.hpp"

#include <optional>

const std::string_view TexteUsage =
    "Usage : citations-outil [--fichier CHEMIN] COMMANDE [ARGUMENTS]\n"
    "  chercher MOT...                           les citations qui contiennent tous les mots\n"
    "  hasard [--clef MOT]                       une citation au hasard\n"
    "  exporter --format texte|fortune|csv|json  le recueil sur la sortie standard\n"
    "  importer --format csv|fortune|json FICHIER|-\n"
    "                                            ajoute au recueil les citations de FICHIER\n"
    "      --ignorer-invalides  importe les citations saines quand d'autres sont invalides\n"
    "      --couper             coupe \xC3\xA0 999 octets les champs trop longs\n"
    "      --encodage utf-8|windows-1252|latin1  l'encodage de FICHIER (UTF-8 sinon)\n"
    "      --garder-doublons    importe aussi les citations d\xC3\xA9j\xC3\xA0 pr\xC3\xA9sentes\n"
    "      --essai              dit ce qui serait import\xC3\xA9, sans rien \xC3\xA9"
    "crire\n"
    "  verifier                                  contr\xC3\xB4le le fichier du recueil\n"
    "Options : --fichier CHEMIN (citations.dat par d\xC3\xA9"
    "faut), --aide, --help, --version\n";

namespace {

std::optional<TCommande> CommandeNommee(std::string_view nom) {
  if (nom == "chercher") return TCommande::Chercher;
  if (nom == "hasard") return TCommande::Hasard;
  if (nom == "exporter") return TCommande::Exporter;
  if (nom == "importer") return TCommande::Importer;
  if (nom == "verifier") return TCommande::Verifier;
  return std::nullopt;
}

std::optional<TFormat> FormatNomme(std::string_view nom) {
  if (nom == "texte") return TFormat::Texte;
  if (nom == "fortune") return TFormat::Fortune;
  if (nom == "csv") return TFormat::Csv;
  if (nom == "json") return TFormat::Json;
  return std::nullopt;
}

TAnalyseArguments Erreur(std::string message) {
  TAnalyseArguments analyse;
  analyse.Etat = TAnalyseArguments::Erreur;
  analyse.Message = std::move(message);
  return analyse;
}

std::string Guillemets(std::string_view texte) {
  return "\xC2\xAB " + std::string(texte) + " \xC2\xBB";
}

}  // namespace

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments) {
  std::optional<TCommande> commande;
  std::optional<std::string> fichier, format, clef, encodage;
  bool ignorer = false, couper = false, garder = false, essai = false;
  std::vector<std::string> positionnels;
  bool finOptions = false;

  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string_view argument = Arguments[i];
    if (finOptions || argument.size() < 2 || argument[0] != '-') {
      // The first word is the command; the rest belong to it.
      if (!commande) {
        commande = CommandeNommee(argument);
        if (!commande) return Erreur("commande inconnue : " + Guillemets(argument));
      } else {
        positionnels.emplace_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      finOptions = true;
      continue;
    }
    if (argument == "--aide" || argument == "--help") {
      TAnalyseArguments analyse;
      analyse.Etat = TAnalyseArguments::Aide;
      return analyse;
    }
    if (argument == "--version") {
      TAnalyseArguments analyse;
      analyse.Etat = TAnalyseArguments::Version;
      return analyse;
    }
    bool* drapeau = nullptr;
    if (argument == "--ignorer-invalides") drapeau = &ignorer;
    if (argument == "--couper") drapeau = &couper;
    if (argument == "--garder-doublons") drapeau = &garder;
    if (argument == "--essai") drapeau = &essai;
    if (drapeau != nullptr) {
      *drapeau = true;
      continue;
    }
    // The options with a value, as "--nom VALEUR" or "--nom=VALEUR".
    const std::string_view nom = argument.substr(0, argument.find('='));
    std::optional<std::string>* cible = nullptr;
    if (nom == "--fichier") cible = &fichier;
    if (nom == "--format") cible = &format;
    if (nom == "--clef") cible = &clef;
    if (nom == "--encodage") cible = &encodage;
    if (cible == nullptr) return Erreur("option inconnue : " + Guillemets(argument));
    if (*cible)
      return Erreur("option " + std::string(nom) +
                    " donn\xC3\xA9"
                    "e deux fois");
    if (nom.size() < argument.size()) {
      *cible = std::string(argument.substr(nom.size() + 1));
    } else if (i + 1 < Arguments.size()) {
      *cible = std::string(Arguments[++i]);
    } else {
      return Erreur("l'option " + std::string(nom) + " attend une valeur");
    }
    if ((*cible)->empty()) return Erreur("l'option " + std::string(nom) + " attend une valeur");
  }

  if (!commande) return Erreur("aucune commande");
  TAnalyseArguments analyse;
  analyse.Etat = TAnalyseArguments::Commande;
  TArguments& resultat = analyse.Arguments;
  resultat.Commande = *commande;
  if (fichier) resultat.Fichier = *fichier;

  const bool avecFormat = *commande == TCommande::Exporter || *commande == TCommande::Importer;
  if (format && !avecFormat)
    return Erreur("l'option --format ne sert qu'\xC3\xA0 exporter et importer");
  if (clef && *commande != TCommande::Hasard)
    return Erreur("l'option --clef ne sert qu'\xC3\xA0 hasard");
  if (clef) resultat.Clef = *clef;

  if (avecFormat) {
    if (!format) return Erreur("l'option --format est obligatoire");
    const std::optional<TFormat> choisi = FormatNomme(*format);
    const bool importable =
        choisi == TFormat::Csv || choisi == TFormat::Fortune || choisi == TFormat::Json;
    if (!choisi || (*commande == TCommande::Importer && !importable)) {
      return Erreur("format inconnu pour cette commande : " + Guillemets(*format));
    }
    resultat.Format = *choisi;
  }
  if ((encodage || ignorer || couper || garder || essai) && *commande != TCommande::Importer) {
    return Erreur(
        "les options --encodage, --ignorer-invalides, --couper, --garder-doublons et "
        "--essai ne servent qu'\xC3\xA0 importer");
  }
  resultat.Import.Format = resultat.Format == TFormat::Fortune ? TFormatImport::Fortune
                           : resultat.Format == TFormat::Json  ? TFormatImport::Json
                                                               : TFormatImport::Csv;
  if (encodage) {
    if (*encodage == "utf-8" || *encodage == "utf8") {
      resultat.Import.Encodage = TEncodage::Utf8;
    } else if (*encodage == "windows-1252" || *encodage == "cp1252") {
      resultat.Import.Encodage = TEncodage::Windows1252;
    } else if (*encodage == "latin1" || *encodage == "iso-8859-1") {
      resultat.Import.Encodage = TEncodage::Latin1;
    } else {
      return Erreur("encodage inconnu : " + Guillemets(*encodage) +
                    " (utf-8, windows-1252 ou latin1)");
    }
  }
  resultat.Import.Couper = couper;
  resultat.IgnorerInvalides = ignorer;
  resultat.GarderDoublons = garder;
  resultat.Essai = essai;

  switch (*commande) {
    case TCommande::Chercher:
      if (positionnels.empty()) return Erreur("chercher attend au moins un mot");
      for (const std::string& mot : positionnels) {
        if (mot.empty()) return Erreur("chercher n'accepte pas de mot vide");
      }
      resultat.Mots = std::move(positionnels);
      return analyse;
    case TCommande::Importer:
      if (positionnels.size() != 1) return Erreur("importer attend un seul FICHIER");
      resultat.FichierImport = std::move(positionnels[0]);
      return analyse;
    case TCommande::Hasard:
    case TCommande::Exporter:
    case TCommande::Verifier:
      if (!positionnels.empty()) return Erreur("argument en trop : " + Guillemets(positionnels[0]));
      return analyse;
  }
  return analyse;
}
