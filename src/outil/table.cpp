#include "outil/table.hpp"

#include <charconv>

// The commands' own files (commandes/), each with its check when it needs one.
int Chercher(TContexte& Contexte);
std::optional<std::string> VerificationChercher(TArguments& Arguments);
int Hasard(TContexte& Contexte);
int Exporter(TContexte& Contexte);
int Importer(TContexte& Contexte);
std::optional<std::string> VerificationImporter(TArguments& Arguments);
int Clefs(TContexte& Contexte);
int Verifier(TContexte& Contexte);
int Ajouter(TContexte& Contexte);
std::optional<std::string> VerificationAjouter(TArguments& Arguments);
int Afficher(TContexte& Contexte);
std::optional<std::string> VerificationAfficher(TArguments& Arguments);
int Modifier(TContexte& Contexte);
std::optional<std::string> VerificationModifier(TArguments& Arguments);
int Supprimer(TContexte& Contexte);
std::optional<std::string> VerificationSupprimer(TArguments& Arguments);
int Doublons(TContexte& Contexte);

namespace {

using TResultat = std::optional<std::string>;

// ---- the options ----

constexpr TOption OptionFichier{"fichier",
                                TValeur::Chemin,
                                "CHEMIN",
                                "le recueil (sinon $CITATIONS_FICHIER, sinon citations.dat)",
                                {},
                                {},
                                false,
                                [](TArguments& a, std::string_view v) -> TResultat {
                                  a.Fichier = v;
                                  a.Origine = TOrigineRecueil::Option;
                                  return std::nullopt;
                                }};

constexpr TOption OptionClef{"clef",
                             TValeur::Mot,
                             "MOT",
                             "les citations qui ont cette clef",
                             {},
                             {},
                             false,
                             [](TArguments& a, std::string_view v) -> TResultat {
                               a.Recherche.Clef = v;
                               return std::nullopt;
                             }};
constexpr TOption OptionMot{"mot",
                            TValeur::Aucune,
                            {},
                            "des mots entiers, non des bouts de mots",
                            {},
                            {},
                            false,
                            [](TArguments& a, std::string_view) -> TResultat {
                              a.Recherche.MotEntier = true;
                              return std::nullopt;
                            }};
constexpr TChoixOption ChoixChamps[] = {{"texte", {}}, {"opus", {}}, {"clefs", {}}};
constexpr TOption OptionChamp{
    "champ",
    TValeur::Choix,
    {},
    "cherche dans ce champ seulement",
    ChoixChamps,
    "champ inconnu",
    false,
    [](TArguments& a, std::string_view v) -> TResultat {
      a.Recherche.Champ = v == "texte" ? TChamp::Texte : v == "opus" ? TChamp::Opus : TChamp::Clefs;
      return std::nullopt;
    }};
constexpr TOption OptionMotif{"motif",
                              TValeur::Mot,
                              "EXPR",
                              "une expression régulière, sans casse ni accents sauf --exact",
                              {},
                              {},
                              false,
                              [](TArguments& a, std::string_view v) -> TResultat {
                                a.Recherche.AvecMotif = true;
                                a.Recherche.Motif = v;
                                return std::nullopt;
                              }};
constexpr TOption OptionExact{"exact",
                              TValeur::Aucune,
                              {},
                              "compare les octets, casse et accents compris",
                              {},
                              {},
                              false,
                              [](TArguments& a, std::string_view) -> TResultat {
                                a.Recherche.Exact = true;
                                return std::nullopt;
                              }};
constexpr TOption OptionCompter{"compter",
                                TValeur::Aucune,
                                {},
                                "le nombre de citations trouvées seulement",
                                {},
                                {},
                                false,
                                [](TArguments& a, std::string_view) -> TResultat {
                                  a.Recherche.Compter = true;
                                  return std::nullopt;
                                }};
constexpr TOption OptionCourt{
    "court",
    TValeur::Nombre,
    "N",
    "une citation de N caractères au plus",
    {},
    {},
    false,
    [](TArguments& a, std::string_view v) -> TResultat {
      std::size_t n = 0;
      const auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || fin != v.data() + v.size() || n == 0) {
        return std::string(
            "l'option --court attend un nombre de caractères, par exemple --court 160");
      }
      a.Recherche.Court = n;
      return std::nullopt;
    }};
constexpr TOption OptionJour{"jour",
                             TValeur::Aucune,
                             {},
                             "la même citation pour tous toute la journée",
                             {},
                             {},
                             false,
                             [](TArguments& a, std::string_view) -> TResultat {
                               a.Recherche.Jour = true;
                               return std::nullopt;
                             }};

constexpr TOption OptionTexte{"texte",
                              TValeur::Champ,
                              "T",
                              "le texte (vide : l'efface)",
                              {},
                              {},
                              false,
                              [](TArguments& a, std::string_view v) -> TResultat {
                                a.Champs.Texte = std::string(v);
                                return std::nullopt;
                              }};
constexpr TOption OptionOpus{"opus",
                             TValeur::Champ,
                             "O",
                             "l'opus (vide : l'efface)",
                             {},
                             {},
                             false,
                             [](TArguments& a, std::string_view v) -> TResultat {
                               a.Champs.Opus = std::string(v);
                               return std::nullopt;
                             }};
constexpr TOption OptionPage{"page",
                             TValeur::Champ,
                             "P",
                             "la page : 12, $1F, %101 ou &17 (vide : 0)",
                             {},
                             {},
                             false,
                             [](TArguments& a, std::string_view v) -> TResultat {
                               a.Champs.Page = std::string(v);
                               return std::nullopt;
                             }};
constexpr TOption OptionClefs{"clefs",
                              TValeur::Champ,
                              "C",
                              "les clefs, séparées par des virgules (vide : les efface)",
                              {},
                              {},
                              false,
                              [](TArguments& a, std::string_view v) -> TResultat {
                                a.Champs.Clefs = std::string(v);
                                return std::nullopt;
                              }};

constexpr TOption OptionOui{"oui",
                            TValeur::Aucune,
                            {},
                            "sans demander de confirmation",
                            {},
                            {},
                            false,
                            [](TArguments& a, std::string_view) -> TResultat {
                              a.Oui = true;
                              return std::nullopt;
                            }};

constexpr TChoixOption FormatsExport[] = {
    {"texte", {}}, {"fortune", {}}, {"csv", {}}, {"json", {}}, {"jsonl", {}}};
constexpr TOption OptionFormatExport{"format",
                                     TValeur::Choix,
                                     {},
                                     "la forme écrite",
                                     FormatsExport,
                                     "format inconnu pour cette commande",
                                     true,
                                     [](TArguments& a, std::string_view v) -> TResultat {
                                       a.Format = v == "texte"     ? TFormat::Texte
                                                  : v == "fortune" ? TFormat::Fortune
                                                  : v == "csv"     ? TFormat::Csv
                                                  : v == "json"    ? TFormat::Json
                                                                   : TFormat::Jsonl;
                                       return std::nullopt;
                                     }};
constexpr TChoixOption FormatsImport[] = {
    {"fortune", {}}, {"csv", {}}, {"json", {}}, {"jsonl", {}}};
constexpr TOption OptionFormatImport{"format",
                                     TValeur::Choix,
                                     {},
                                     "la forme lue",
                                     FormatsImport,
                                     "format inconnu pour cette commande",
                                     true,
                                     [](TArguments& a, std::string_view v) -> TResultat {
                                       // One reader takes both JSON forms: it tells them apart by
                                       // their first byte.
                                       a.Import.Lecture.Format = v == "csv" ? TFormatImport::Csv
                                                                 : v == "fortune"
                                                                     ? TFormatImport::Fortune
                                                                     : TFormatImport::Json;
                                       return std::nullopt;
                                     }};
constexpr TOption OptionIgnorerInvalides{"ignorer-invalides",
                                         TValeur::Aucune,
                                         {},
                                         "ajoute les entrées saines malgré les fautives",
                                         {},
                                         {},
                                         false,
                                         [](TArguments& a, std::string_view) -> TResultat {
                                           a.Import.IgnorerInvalides = true;
                                           return std::nullopt;
                                         }};
constexpr TOption OptionCouper{"couper",
                               TValeur::Aucune,
                               {},
                               "coupe à 999 octets un champ trop long",
                               {},
                               {},
                               false,
                               [](TArguments& a, std::string_view) -> TResultat {
                                 a.Import.Lecture.Couper = true;
                                 return std::nullopt;
                               }};
constexpr TChoixOption Encodages[] = {
    {"utf-8", "utf8"}, {"windows-1252", "cp1252"}, {"latin1", "iso-8859-1"}};
constexpr TOption OptionEncodage{"encodage",
                                 TValeur::Choix,
                                 "ENCODAGE",
                                 "le jeu de caractères du fichier : utf-8, windows-1252 ou latin1",
                                 Encodages,
                                 "encodage inconnu",
                                 false,
                                 [](TArguments& a, std::string_view v) -> TResultat {
                                   a.Import.Lecture.Encodage = v == "utf-8" ? TEncodageEntree::Utf8
                                                               : v == "windows-1252"
                                                                   ? TEncodageEntree::Windows1252
                                                                   : TEncodageEntree::Latin1;
                                   return std::nullopt;
                                 }};
constexpr TOption OptionGarderDoublons{"garder-doublons",
                                       TValeur::Aucune,
                                       {},
                                       "ajoute aussi les citations déjà dans le recueil",
                                       {},
                                       {},
                                       false,
                                       [](TArguments& a, std::string_view) -> TResultat {
                                         a.Import.GarderDoublons = true;
                                         return std::nullopt;
                                       }};
constexpr TOption OptionEssai{"essai",
                              TValeur::Aucune,
                              {},
                              "dit ce qui serait ajouté, sans rien ajouter",
                              {},
                              {},
                              false,
                              [](TArguments& a, std::string_view) -> TResultat {
                                a.Import.Essai = true;
                                return std::nullopt;
                              }};

constexpr const TOption* Communes[] = {&OptionFichier};
constexpr const TOption* OptionsChercher[] = {&OptionClef,  &OptionMot,   &OptionChamp,
                                              &OptionMotif, &OptionExact, &OptionCompter};
constexpr const TOption* OptionsHasard[] = {&OptionClef, &OptionCourt, &OptionJour, &OptionMotif,
                                            &OptionExact};
constexpr const TOption* OptionsExporter[] = {&OptionFormatExport};
constexpr const TOption* OptionsImporter[] = {&OptionFormatImport,   &OptionIgnorerInvalides,
                                              &OptionCouper,         &OptionEncodage,
                                              &OptionGarderDoublons, &OptionEssai};
constexpr const TOption* OptionsChamps[] = {&OptionTexte, &OptionOpus, &OptionPage, &OptionClefs};
constexpr const TOption* OptionsSupprimer[] = {&OptionOui};

// ---- the commands ----

constexpr TForme FormesChercher[] = {
    {"[MOT...]", "les citations qui contiennent tous les mots et passent les filtres"}};
constexpr TForme FormesHasard[] = {{"", "une citation au hasard"}};
constexpr TForme FormesExporter[] = {{"", "le recueil sur la sortie standard"}};
constexpr TForme FormesImporter[] = {{"FICHIER|-", "ajoute au recueil les citations de FICHIER"}};
constexpr TForme FormesClefs[] = {{"", "chaque clef et son nombre de citations"}};
constexpr TForme FormesVerifier[] = {{"", "contrôle le fichier du recueil"}};
constexpr std::string_view AutresVerifier[] = {"vérifier"};
constexpr TForme FormesAjouter[] = {
    {"", "ajoute une citation"},
    {"-", "ajoute celles de l'entrée (forme d'exporter texte)", false}};
constexpr TForme FormesAfficher[] = {{"N...", "les citations de ces numéros (3-7, dernière)"}};
constexpr TForme FormesModifier[] = {
    {"N", "change une citation (sans option : éditeur)", true, true}};
constexpr TForme FormesSupprimer[] = {{"N...", "supprime des citations, après confirmation"}};
constexpr TForme FormesDoublons[] = {{"", "les citations au même texte"}};

// One row per command, in the order the usage lists them.
constexpr TCommandeOutil Commandes[] = {
    {"chercher",
     {},
     FormesChercher,
     OptionsChercher,
     TOperandes::Mots,
     VerificationChercher,
     Chercher},
    {"hasard", {}, FormesHasard, OptionsHasard, TOperandes::Aucun, nullptr, Hasard},
    {"exporter", {}, FormesExporter, OptionsExporter, TOperandes::Aucun, nullptr, Exporter},
    {"importer",
     {},
     FormesImporter,
     OptionsImporter,
     TOperandes::Fichier,
     VerificationImporter,
     Importer},
    {"clefs", {}, FormesClefs, {}, TOperandes::Aucun, nullptr, Clefs},
    {"verifier", AutresVerifier, FormesVerifier, {}, TOperandes::Aucun, nullptr, Verifier},
    {"ajouter", {}, FormesAjouter, OptionsChamps, TOperandes::Entree, VerificationAjouter, Ajouter},
    {"afficher", {}, FormesAfficher, {}, TOperandes::Numeros, VerificationAfficher, Afficher},
    {"modifier",
     {},
     FormesModifier,
     OptionsChamps,
     TOperandes::Numeros,
     VerificationModifier,
     Modifier},
    {"supprimer",
     {},
     FormesSupprimer,
     OptionsSupprimer,
     TOperandes::Numeros,
     VerificationSupprimer,
     Supprimer},
    {"doublons", {}, FormesDoublons, {}, TOperandes::Aucun, nullptr, Doublons},
};

}  // namespace

std::span<const TCommandeOutil> TableCommandes() noexcept {
  return Commandes;
}

std::span<const TOption* const> OptionsCommunes() noexcept {
  return Communes;
}

const TCommandeOutil* CommandeNommee(std::string_view Nom) noexcept {
  for (const TCommandeOutil& commande : Commandes) {
    if (commande.Nom == Nom) return &commande;
    for (std::string_view autre : commande.Autres) {
      if (autre == Nom) return &commande;
    }
  }
  return nullptr;
}
