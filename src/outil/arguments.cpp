#include "outil/arguments.hpp"
#include "console/quotes.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

const std::string_view TexteUsage =
    "Usage : citations-outil [--fichier CHEMIN] COMMANDE [ARGUMENTS]\n"
    "  chercher [--clef MOT] [--mot] [--champ texte|opus|clefs] [--motif EXPR] [--exact]\n"
    "           [--compter] MOT...               les citations qui contiennent tous les mots\n"
    "  hasard [--clef MOT] [--court N] [--jour] [--motif EXPR] [--exact]\n"
    "                                            une citation au hasard\n"
    "  exporter --format texte|fortune|csv|json|jsonl\n"
    "                                            le recueil sur la sortie standard\n"
    "  importer --format csv|fortune|json|jsonl [--ignorer-invalides] [--couper]\n"
    "           [--encodage utf-8|windows-1252|latin1] [--garder-doublons] [--essai] FICHIER|-\n"
    "                                            ajoute au recueil les citations de FICHIER\n"
    "  clefs                                     chaque clef et son nombre de citations\n"
    "  verifier                                  contrôle le fichier du recueil\n"
    "  ajouter [--texte T] [--opus O] [--page P] [--clefs C]\n"
    "                                            ajoute une citation\n"
    "  ajouter -                                 ajoute celles de l'entrée (forme d'exporter "
    "texte)\n"
    "  afficher N...                             les citations de ces numéros (3-7, "
    "dernière)\n"
    "  modifier N [--texte T] [--opus O] [--page P] [--clefs C]\n"
    "                                            change une citation (sans option : éditeur)\n"
    "  supprimer [--oui] N...                    supprime des citations, après "
    "confirmation\n"
    "  doublons                                  les citations au même texte\n"
    "  fusionner BASE NOTRE LEUR                 fusionne LEUR dans NOTRE (pilote de fusion git)\n"
    "  config-git [--ecrire]                     les réglages qui confient le recueil à git\n"
    "Options : --fichier CHEMIN (sinon $CITATIONS_FICHIER, sinon citations.dat),\n"
    "          -h, --aide, --help, --version\n"
    "Détails et exemples : man citations-outil\n";

namespace {

struct TDefinitionCommande {
  std::string_view Nom;
  TCommande Commande;
};

// One entry per command, in the order the usage lists them.
constexpr TDefinitionCommande DefinitionsCommandes[] = {
    {"chercher", TCommande::Chercher},    {"hasard", TCommande::Hasard},
    {"exporter", TCommande::Exporter},    {"importer", TCommande::Importer},
    {"clefs", TCommande::Clefs},          {"verifier", TCommande::Verifier},
    {"ajouter", TCommande::Ajouter},      {"afficher", TCommande::Afficher},
    {"modifier", TCommande::Modifier},    {"supprimer", TCommande::Supprimer},
    {"doublons", TCommande::Doublons},    {"fusionner", TCommande::Fusionner},
    {"config-git", TCommande::ConfigGit},
};

constexpr unsigned Bit(TCommande Commande) {
  return 1u << static_cast<unsigned>(Commande);
}

enum TCodeOption : int {
  OptionAide = 'h',
  OptionVersion = 256,
  OptionFichier,
  OptionFormat,
  OptionClef,
  OptionChamp,
  OptionCompter,
  OptionMot,
  OptionMotif,
  OptionExact,
  OptionCourt,
  OptionJour,
  OptionTexte,
  OptionOpus,
  OptionPage,
  OptionClefs,
  OptionOui,
  OptionIgnorerInvalides,
  OptionCouper,
  OptionEncodage,
  OptionGarderDoublons,
  OptionEssai,
  OptionEcrire,
};

// The fields of ajouter and modifier: an empty value is a field emptied.
constexpr bool ValeurVidePermise(int Code) {
  return Code == OptionTexte || Code == OptionOpus || Code == OptionPage || Code == OptionClefs;
}

struct TDefinitionOption {
  const char* Nom;
  bool AvecValeur;
  int Code;
  unsigned Commandes;  // the commands that take it; 0: every one
};

// One entry per option.
constexpr TDefinitionOption DefinitionsOptions[] = {
    {"aide", false, OptionAide, 0},
    {"help", false, OptionAide, 0},
    {"version", false, OptionVersion, 0},
    {"fichier", true, OptionFichier, 0},
    {"format", true, OptionFormat, Bit(TCommande::Exporter) | Bit(TCommande::Importer)},
    {"clef", true, OptionClef, Bit(TCommande::Chercher) | Bit(TCommande::Hasard)},
    {"champ", true, OptionChamp, Bit(TCommande::Chercher)},
    {"compter", false, OptionCompter, Bit(TCommande::Chercher)},
    {"mot", false, OptionMot, Bit(TCommande::Chercher)},
    {"motif", true, OptionMotif, Bit(TCommande::Chercher) | Bit(TCommande::Hasard)},
    {"exact", false, OptionExact, Bit(TCommande::Chercher) | Bit(TCommande::Hasard)},
    {"court", true, OptionCourt, Bit(TCommande::Hasard)},
    {"jour", false, OptionJour, Bit(TCommande::Hasard)},
    {"texte", true, OptionTexte, Bit(TCommande::Ajouter) | Bit(TCommande::Modifier)},
    {"opus", true, OptionOpus, Bit(TCommande::Ajouter) | Bit(TCommande::Modifier)},
    {"page", true, OptionPage, Bit(TCommande::Ajouter) | Bit(TCommande::Modifier)},
    {"clefs", true, OptionClefs, Bit(TCommande::Ajouter) | Bit(TCommande::Modifier)},
    {"oui", false, OptionOui, Bit(TCommande::Supprimer)},
    {"ignorer-invalides", false, OptionIgnorerInvalides, Bit(TCommande::Importer)},
    {"couper", false, OptionCouper, Bit(TCommande::Importer)},
    {"encodage", true, OptionEncodage, Bit(TCommande::Importer)},
    {"garder-doublons", false, OptionGarderDoublons, Bit(TCommande::Importer)},
    {"essai", false, OptionEssai, Bit(TCommande::Importer)},
    {"ecrire", false, OptionEcrire, Bit(TCommande::ConfigGit)},
};

const TDefinitionOption* OptionDeCode(int code) {
  for (const TDefinitionOption& option : DefinitionsOptions) {
    if (option.Code == code) return &option;
  }
  return nullptr;
}

std::string NomOption(int code) {
  if (code == OptionAide) return "--aide";
  const TDefinitionOption* option = OptionDeCode(code);
  return option != nullptr ? std::string("--") + option->Nom : std::string();
}

// "chercher", "chercher et hasard", "a, b et c".
std::string ListeCommandes(unsigned commandes) {
  std::vector<std::string_view> noms;
  for (const TDefinitionCommande& c : DefinitionsCommandes) {
    if ((commandes & Bit(c.Commande)) != 0) noms.push_back(c.Nom);
  }
  std::string liste;
  for (std::size_t i = 0; i < noms.size(); ++i) {
    if (i > 0) liste += i + 1 == noms.size() ? " et " : ", ";
    liste += noms[i];
  }
  return liste;
}

struct TFormatNomme {
  std::string_view Nom;
  TFormat Format;
  unsigned Commandes;
};

constexpr TFormatNomme FormatsNommes[] = {
    {"texte", TFormat::Texte, Bit(TCommande::Exporter)},
    {"fortune", TFormat::Fortune, Bit(TCommande::Exporter) | Bit(TCommande::Importer)},
    {"csv", TFormat::Csv, Bit(TCommande::Exporter) | Bit(TCommande::Importer)},
    {"json", TFormat::Json, Bit(TCommande::Exporter) | Bit(TCommande::Importer)},
    {"jsonl", TFormat::Jsonl, Bit(TCommande::Exporter) | Bit(TCommande::Importer)},
};

// "texte, fortune, csv, json ou jsonl" for the command.
std::string ListeFormats(TCommande commande) {
  std::vector<std::string_view> noms;
  for (const TFormatNomme& f : FormatsNommes) {
    if ((f.Commandes & Bit(commande)) != 0) noms.push_back(f.Nom);
  }
  std::string liste;
  for (std::size_t i = 0; i < noms.size(); ++i) {
    if (i > 0) liste += i + 1 == noms.size() ? " ou " : ", ";
    liste += noms[i];
  }
  return liste;
}

TAnalyseArguments Erreur(std::string message) {
  TAnalyseArguments analyse;
  analyse.Etat = TAnalyseArguments::Erreur;
  analyse.Message = std::move(message);
  return analyse;
}

// The checks of one command's words and values, once the options are read.
std::optional<std::string> VerificationCommande(TArguments& a, const std::string& format) {
  const bool avecFormat = a.Commande == TCommande::Exporter || a.Commande == TCommande::Importer;
  if (avecFormat) {
    if (format.empty()) {
      return "l'option --format est obligatoire : --format " + ListeFormats(a.Commande);
    }
    for (const TFormatNomme& f : FormatsNommes) {
      if (f.Nom == format && (f.Commandes & Bit(a.Commande)) != 0) a.Format = f.Format;
    }
    if (a.Format == TFormat::Aucun) {
      return "format inconnu pour cette commande : " + Quoted(format) + " ; choisissez " +
             ListeFormats(a.Commande);
    }
  }
  switch (a.Commande) {
    case TCommande::Chercher:
      if (a.Positionnels.empty() && !a.AvecMotif) {
        return std::string("chercher attend au moins un mot (ou --motif EXPR)");
      }
      for (const std::string& mot : a.Positionnels) {
        if (mot.empty()) return std::string("chercher n'accepte pas de mot vide");
      }
      a.Mots = a.Positionnels;
      return std::nullopt;
    case TCommande::Importer:
      if (a.Positionnels.size() != 1) {
        return std::string("importer attend un seul FICHIER");
      }
      a.FichierImport = a.Positionnels[0];
      // One reader takes both JSON forms: it tells them apart by their first byte.
      a.Import.Format = a.Format == TFormat::Csv       ? TFormatImport::Csv
                        : a.Format == TFormat::Fortune ? TFormatImport::Fortune
                                                       : TFormatImport::Json;
      return std::nullopt;
    case TCommande::Ajouter: {
      const bool champs = a.NouveauTexte || a.NouvelOpus || a.NouvellePage || a.NouvellesClefs;
      if (!a.Positionnels.empty() && a.Positionnels[0] == "-") {
        if (champs) {
          return std::string(
              "ajouter - lit tous les champs sur l'entrée standard, sans --texte, --opus, --page "
              "ni --clefs");
        }
        if (a.Positionnels.size() > 1) return "argument en trop : " + Quoted(a.Positionnels[1]);
        a.DepuisEntree = true;
        return std::nullopt;
      }
      if (!a.Positionnels.empty()) return "argument en trop : " + Quoted(a.Positionnels[0]);
      if (!champs) {
        return std::string(
            "ajouter attend --texte, --opus, --page ou --clefs, ou - pour lire l'entrée standard");
      }
      return std::nullopt;
    }
    case TCommande::Afficher:
    case TCommande::Modifier:
    case TCommande::Supprimer: {
      if (a.Positionnels.empty()) {
        if (a.Commande == TCommande::Modifier) return std::string("modifier attend un seul numéro");
        return std::string(NomCommande(a.Commande)) + " attend au moins un numéro";
      }
      auto analyse = AnalyseNumeros(a.Positionnels);
      if (auto* message = std::get_if<std::string>(&analyse)) return std::move(*message);
      a.Plages = std::get<std::vector<TPlageNumeros>>(std::move(analyse));
      if (a.Commande == TCommande::Modifier &&
          (a.Plages.size() != 1 || a.Plages[0].Debut != a.Plages[0].Fin)) {
        return std::string("modifier attend un seul numéro");
      }
      return std::nullopt;
    }
    case TCommande::Fusionner:
      if (a.Positionnels.size() != 3) {
        return std::string("fusionner attend trois fichiers : BASE NOTRE LEUR");
      }
      return std::nullopt;
    case TCommande::Hasard:
    case TCommande::Exporter:
    case TCommande::ConfigGit:
    case TCommande::Verifier:
    case TCommande::Clefs:
    case TCommande::Doublons:
      if (!a.Positionnels.empty()) {
        return "argument en trop : " + Quoted(a.Positionnels[0]);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view NomCommande(TCommande Commande) {
  for (const TDefinitionCommande& c : DefinitionsCommandes) {
    if (c.Commande == Commande) return c.Nom;
  }
  return {};
}

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments) {
  // getopt_long wants a writable argv ending with a null pointer; it permutes it.
  std::vector<std::string> copies;
  copies.reserve(Arguments.size() + 1);
  copies.emplace_back("citations-outil");
  for (std::string_view argument : Arguments) copies.emplace_back(argument);
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& copie : copies) argv.push_back(copie.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::vector<option> longues;
  for (const TDefinitionOption& o : DefinitionsOptions) {
    longues.push_back({o.Nom, o.AvecValeur ? required_argument : no_argument, nullptr, o.Code});
  }
  longues.push_back({nullptr, 0, nullptr, 0});

  TAnalyseArguments analyse;
  TArguments& a = analyse.Arguments;
  std::optional<std::string> erreur;  // the first one found
  std::vector<int> donnees;           // the options given, in order
  std::string format;
  bool aide = false;
  bool version = false;

  optind = 0;  // a fresh scan, also when called again
  opterr = 0;  // our own messages
  int code;
  while ((code = getopt_long(argc, argv.data(), ":h", longues.data(), nullptr)) != -1) {
    if (code == '?' || code == ':') {
      if (erreur) continue;
      if (code == ':') {
        erreur = "l'option " + NomOption(optopt) + " attend une valeur";
      } else if (optopt != 0) {
        erreur = "option inconnue : " + Quoted(std::string("-") + static_cast<char>(optopt));
      } else {
        erreur = "option inconnue : " + Quoted(argv[optind - 1]);
      }
      continue;
    }
    if (code == OptionAide) {
      aide = true;
      continue;
    }
    if (code == OptionVersion) {
      version = true;
      continue;
    }
    if (std::find(donnees.begin(), donnees.end(), code) != donnees.end()) {
      if (!erreur) erreur = "option " + NomOption(code) + " donnée deux fois";
      continue;
    }
    donnees.push_back(code);
    const std::string valeur = optarg != nullptr ? optarg : "";
    if (OptionDeCode(code)->AvecValeur && valeur.empty() && !ValeurVidePermise(code)) {
      if (!erreur) erreur = "l'option " + NomOption(code) + " attend une valeur";
      continue;
    }
    switch (code) {
      case OptionFichier:
        a.Fichier = valeur;
        break;
      case OptionFormat:
        format = valeur;
        break;
      case OptionClef:
        a.Clef = valeur;
        break;
      case OptionChamp:
        if (valeur == "texte") {
          a.Champ = TChamp::Texte;
        } else if (valeur == "opus") {
          a.Champ = TChamp::Opus;
        } else if (valeur == "clefs") {
          a.Champ = TChamp::Clefs;
        } else if (!erreur) {
          erreur = "champ inconnu : " + Quoted(valeur) + " ; choisissez texte, opus ou clefs";
        }
        break;
      case OptionCompter:
        a.Compter = true;
        break;
      case OptionMot:
        a.MotEntier = true;
        break;
      case OptionMotif:
        a.AvecMotif = true;
        a.Motif = valeur;
        break;
      case OptionExact:
        a.Exact = true;
        break;
      case OptionCourt: {
        std::size_t n = 0;
        const auto [fin, ec] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), n);
        if (ec != std::errc() || fin != valeur.data() + valeur.size() || n == 0) {
          if (!erreur)
            erreur = "l'option --court attend un nombre de caractères, par exemple --court 160";
        } else {
          a.Court = n;
        }
        break;
      }
      case OptionJour:
        a.Jour = true;
        break;
      case OptionTexte:
        a.NouveauTexte = valeur;
        break;
      case OptionOpus:
        a.NouvelOpus = valeur;
        break;
      case OptionPage:
        a.NouvellePage = valeur;
        break;
      case OptionClefs:
        a.NouvellesClefs = valeur;
        break;
      case OptionOui:
        a.Oui = true;
        break;
      case OptionIgnorerInvalides:
        a.IgnorerInvalides = true;
        break;
      case OptionCouper:
        a.Import.Couper = true;
        break;
      case OptionEncodage:
        if (valeur == "utf-8" || valeur == "utf8") {
          a.Import.Encodage = TEncodageEntree::Utf8;
        } else if (valeur == "windows-1252" || valeur == "cp1252") {
          a.Import.Encodage = TEncodageEntree::Windows1252;
        } else if (valeur == "latin1" || valeur == "iso-8859-1") {
          a.Import.Encodage = TEncodageEntree::Latin1;
        } else if (!erreur) {
          erreur = "encodage inconnu : " + Quoted(valeur) +
                   " ; choisissez utf-8, windows-1252 ou latin1";
        }
        break;
      case OptionGarderDoublons:
        a.GarderDoublons = true;
        break;
      case OptionEssai:
        a.Essai = true;
        break;
      case OptionEcrire:
        a.Ecrire = true;
        break;
      default:
        break;
    }
  }
  for (int i = optind; i < argc; ++i) a.Positionnels.emplace_back(argv[i]);
  // As for the program: the environment names the collection unless the command line does.
  if (std::find(donnees.begin(), donnees.end(), OptionFichier) == donnees.end()) {
    const char* chemin = std::getenv("CITATIONS_FICHIER");
    if (chemin != nullptr && *chemin != '\0') a.Fichier = chemin;
  }

  // Whatever else is wrong, the user asked for help.
  if (aide) {
    analyse.Etat = TAnalyseArguments::Aide;
    return analyse;
  }
  if (version) {
    if (argc != 2) return Erreur("l'option --version s'emploie seule : citations-outil --version");
    analyse.Etat = TAnalyseArguments::Version;
    return analyse;
  }
  if (erreur) return Erreur(*erreur);
  if (a.Positionnels.empty()) return Erreur("aucune commande ; choisissez-en une ci-dessous");

  const std::string nom = a.Positionnels.front();
  a.Positionnels.erase(a.Positionnels.begin());
  const TDefinitionCommande* commande = nullptr;
  for (const TDefinitionCommande& c : DefinitionsCommandes) {
    if (c.Nom == nom) commande = &c;
  }
  if (commande == nullptr) return Erreur("commande inconnue : " + Quoted(nom));
  a.Commande = commande->Commande;

  for (int donnee : donnees) {
    const TDefinitionOption* option = OptionDeCode(donnee);
    if (option->Commandes != 0 && (option->Commandes & Bit(a.Commande)) == 0) {
      return Erreur("l'option " + NomOption(donnee) + " ne sert qu'à " +
                    ListeCommandes(option->Commandes));
    }
  }
  if (auto message = VerificationCommande(a, format)) return Erreur(*message);
  analyse.Etat = TAnalyseArguments::Commande;
  return analyse;
}
