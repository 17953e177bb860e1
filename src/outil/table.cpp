/*
 * Describes the whole command line of the tool as constant tables: the options, the list of
 * options each command takes, the usage forms, and one row per command that ties these to its
 * check and its function. Each option carries a small function that stores its value in a
 * TArguments and returns nothing on success or a message to refuse it. CommandeNommee finds a row
 * by name or by alias, while TableCommandes and OptionsCommunes hand out the tables themselves. An
 * option takes effect for a command only through that command's list, so two options may share a
 * name as long as no list holds both. The tables are constants with static storage, so the
 * pointers and spans given out stay valid for the whole run.
 */
#include "outil/table.hpp"

#include <charconv>

// The commands' own files (commandes/), each with its check when it needs one.
int Chercher(TContexte& Contexte);
// Declared outside the unnamed namespace below: inside it these names would be local to this file
// and would never link with the definitions in commandes/. A check takes the arguments by
// non-const reference, so it may complete or change them as well as refuse them.
std::optional<std::string> VerificationChercher(TArguments& Arguments);
int Hasard(TContexte& Contexte);
std::optional<std::string> VerificationHasard(TArguments& Arguments);
int Exporter(TContexte& Contexte);
std::optional<std::string> VerificationExporter(TArguments& Arguments);
int Importer(TContexte& Contexte);
std::optional<std::string> VerificationImporter(TArguments& Arguments);
int Clefs(TContexte& Contexte);
// Clefs, Verifier, ConfigGit and Synchroniser have no check; their rows hold nullptr in that
// place, so whoever walks the table must test the pointer before calling it.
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
std::optional<std::string> VerificationDoublons(TArguments& Arguments);
int Fusionner(TContexte& Contexte);
std::optional<std::string> VerificationFusionner(TArguments& Arguments);
int ConfigGit(TContexte& Contexte);
int Synchroniser(TContexte& Contexte);
int Historique(TContexte& Contexte);
std::optional<std::string> VerificationHistorique(TArguments& Arguments);

namespace {

using TResultat = std::optional<std::string>;

// ---- the options ----

constexpr TOption OptionFichier{.Nom = "fichier",
                                .Valeur = TValeur::Chemin,
                                .Metavar = "CHEMIN",
                                .Aide = "le recueil ; sinon $CITATIONS_FICHIER, ou citations.dat",
                                .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                  // The path is stored twice: Fichier keeps the last one given,
                                  // while Fichiers gathers each of them in order. Origine records
                                  // that the path came from the option, not from the environment
                                  // or the default name.
                                  a.Fichier = v;
                                  a.Fichiers.emplace_back(v);
                                  a.Origine = TOrigineRecueil::Option;
                                  return std::nullopt;
                                }};

// Repetable goes with emplace_back: --clef a --clef b leaves two entries in Recherche.Clefs, and
// by the help text a quotation must have both. An option that assigns its value, as --motif does,
// would keep the last one only.
constexpr TOption OptionClef{.Nom = "clef",
                             .Valeur = TValeur::Clef,
                             .Metavar = "MOT",
                             .Aide = "les citations qui ont cette clef (répétée : toutes)",
                             .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                               a.Recherche.Clefs.emplace_back(v);
                               return std::nullopt;
                             },
                             .Repetable = true};
// Kept in a list apart from Clefs, so wanted and refused keywords can be given together in any
// order. Nothing here notices the same word in both lists.
constexpr TOption OptionSansClef{.Nom = "sans-clef",
                                 .Valeur = TValeur::Clef,
                                 .Metavar = "MOT",
                                 .Aide = "sauf les citations qui ont cette clef",
                                 .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                   a.Recherche.SansClefs.emplace_back(v);
                                   return std::nullopt;
                                 },
                                 .Repetable = true};
// An option without a value still gets the string_view parameter, left unnamed, because
// Affectation has one signature for all the options. The function only raises a flag, so giving
// the option twice changes nothing.
constexpr TOption OptionMot{.Nom = "mot",
                            .Valeur = TValeur::Aucune,
                            .Aide = "des mots entiers, non des bouts de mots",
                            .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                              a.Recherche.MotEntier = true;
                              return std::nullopt;
                            }};
// The second member of each pair is another accepted spelling, empty here; Encodages and
// Separateurs further down fill it in.
constexpr TChoixOption ChoixChamps[] = {{"texte", {}}, {"opus", {}}, {"clefs", {}}};
constexpr TOption OptionChamp{
    .Nom = "champ",
    .Valeur = TValeur::Choix,
    .Aide = "cherche dans ce champ seulement",
    .Choix = ChoixChamps,
    .Inconnu = "champ inconnu",
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      // The last branch stands for "clefs" without testing for it. This holds only while
      // ChoixChamps lists these three names: a fourth one added there without a branch here would
      // silently search the keywords.
      a.Recherche.Champ = v == "texte" ? TChamp::Texte : v == "opus" ? TChamp::Opus : TChamp::Clefs;
      return std::nullopt;
    }};
constexpr TOption OptionMotif{.Nom = "motif",
                              .Valeur = TValeur::Mot,
                              .Metavar = "EXPR",
                              .Aide = "une expression régulière, sans casse ni accents",
                              .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                // A flag beside the pattern tells an empty expression from none at
                                // all: after --motif "" the string is empty, yet AvecMotif is
                                // true. The expression is not compiled here, so a malformed one is
                                // not refused at this point.
                                a.Recherche.AvecMotif = true;
                                a.Recherche.Motif = v;
                                return std::nullopt;
                              }};
constexpr TOption OptionExact{.Nom = "exact",
                              .Valeur = TValeur::Aucune,
                              .Aide = "compare les octets, casse et accents compris",
                              .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                // Only the wish is recorded. Whether --exact may go with --mot or
                                // --motif is not decided by these functions, which each see one
                                // option at a time and not the order or the presence of the
                                // others.
                                a.Recherche.Exact = true;
                                return std::nullopt;
                              }};
// Used by chercher. Doublons has an option of the same name, OptionCompterDoublons, which raises a
// different flag; the list of each command chooses between the two.
constexpr TOption OptionCompter{.Nom = "compter",
                                .Valeur = TValeur::Aucune,
                                .Aide = "le nombre de citations trouvées seulement",
                                .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                  a.Recherche.Compter = true;
                                  return std::nullopt;
                                }};
constexpr TOption OptionCourt{
    .Nom = "court",
    .Valeur = TValeur::Nombre,
    .Metavar = "N",
    .Aide = "une citation de N caractères au plus",
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      // The only option here that parses a number itself.
      std::size_t n = 0;
      const auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // All three tests are needed. "abc", an empty value, "-5" and a number too large for size_t
      // set ec; "160x" parses as 160 but leaves fin on the x, short of the end; "0" parses fully
      // and is refused by the last test. Only digits through to the end, as in "160", get past.
      if (ec != std::errc() || fin != v.data() + v.size() || n == 0) {
        return std::string(
            "l'option --court attend un nombre de caractères, par exemple --court 160");
      }
      // Stored with the search criteria although hasard is the one command that lists --court; the
      // same goes for --jour.
      a.Recherche.Court = n;
      return std::nullopt;
    }};
constexpr TOption OptionJour{.Nom = "jour",
                             .Valeur = TValeur::Aucune,
                             .Aide = "la même citation pour tous toute la journée",
                             .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                               a.Recherche.Jour = true;
                               return std::nullopt;
                             }};

constexpr TOption OptionSimple{.Nom = "simple",
                               .Valeur = TValeur::Aucune,
                               .Aide = "le texte, puis « -- Opus, page N » : pour un shell",
                               .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                 // Kept in the Hasard group and not in Recherche: it changes how
                                 // the quotation is written, not which one is drawn.
                                 a.Hasard.Simple = true;
                                 return std::nullopt;
                               }};

// The four field options below are shared by ajouter and modifier. Each stores a string made from
// the value even when that value is empty, since an empty value is a request of its own, to erase
// the field, and must not be taken for an option left out.
constexpr TOption OptionTexte{.Nom = "texte",
                              .Valeur = TValeur::Champ,
                              .Metavar = "T",
                              .Aide = "le texte (vide : l'efface)",
                              .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                a.Champs.Texte = std::string(v);
                                return std::nullopt;
                              }};
constexpr TOption OptionOpus{.Nom = "opus",
                             .Valeur = TValeur::Champ,
                             .Metavar = "O",
                             .Aide = "l'opus (vide : l'efface)",
                             .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                               a.Champs.Opus = std::string(v);
                               return std::nullopt;
                             }};
constexpr TOption OptionPage{.Nom = "page",
                             .Valeur = TValeur::Champ,
                             .Metavar = "P",
                             .Aide = "la page, de 0 à 65535 : 12, $1F, %101 ou &17 (vide : 0)",
                             .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                               // The page is kept as text like the other fields. Neither the range
                               // 0 to 65535 nor the notations named in the help are examined here,
                               // so a wrong page is still in Champs.Page when this returns.
                               a.Champs.Page = std::string(v);
                               return std::nullopt;
                             }};
// Fills the fields of one quotation. OptionClefsImport has the same name on the command line but
// fills the import settings, so the two must not stand in one command's list.
constexpr TOption OptionClefs{.Nom = "clefs",
                              .Valeur = TValeur::Champ,
                              .Metavar = "C",
                              .Aide = "les clefs, séparées par des virgules (vide : les efface)",
                              .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                a.Champs.Clefs = std::string(v);
                                return std::nullopt;
                              }};

// Shared by the commands that may run long: chercher, exporter, importer, verifier, doublons and
// fusionner. A command that shows progress needs it in its list, or the user has no way to silence
// the line.
constexpr TOption OptionSilencieux{.Nom = "silencieux",
                                   .Valeur = TValeur::Aucune,
                                   .Aide = "sans la ligne d'avancement sur le terminal",
                                   .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                     a.Silencieux = true;
                                     return std::nullopt;
                                   }};

// Listed by supprimer and by doublons, the two commands whose options or operands delete
// quotations. It sets one common flag, so both read the same answer.
constexpr TOption OptionOui{.Nom = "oui",
                            .Valeur = TValeur::Aucune,
                            .Aide = "sans demander de confirmation",
                            .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                              a.Oui = true;
                              return std::nullopt;
                            }};

constexpr TOption OptionComplet{.Nom = "complet",
                                .Valeur = TValeur::Aucune,
                                .Aide = "chaque exemplaire en entier, non une ligne par groupe",
                                .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                  a.Doublons.Complet = true;
                                  return std::nullopt;
                                }};
// Same name as OptionCompter but a separate object, because it raises Doublons.Compter and its
// help speaks of groups. Putting OptionCompter in the list of doublons would compile and set a
// flag of the search instead.
constexpr TOption OptionCompterDoublons{
    .Nom = "compter",
    .Valeur = TValeur::Aucune,
    .Aide = "le nombre de groupes et de citations seulement",
    .Affectation = [](TArguments& a, std::string_view) -> TResultat {
      a.Doublons.Compter = true;
      return std::nullopt;
    }};
// Raises a flag and deletes nothing itself. It is independent of --oui, which is stored elsewhere,
// so the two may come in either order.
constexpr TOption OptionSupprimerDoublons{
    .Nom = "supprimer",
    .Valeur = TValeur::Aucune,
    .Aide = "garde la première de chaque groupe, supprime les autres",
    .Affectation = [](TArguments& a, std::string_view) -> TResultat {
      a.Doublons.Supprimer = true;
      return std::nullopt;
    }};

// Apart from FormatsImport because the two sets differ: html can only be written, liseuse and kobo
// can only be read. Both format options are Obligatoire, and they are the only ones here that are.
constexpr TChoixOption FormatsExport[] = {{"texte", {}}, {"fortune", {}}, {"csv", {}},
                                          {"json", {}},  {"jsonl", {}},   {"html", {}}};
constexpr TOption OptionFormatExport{
    .Nom = "format",
    .Valeur = TValeur::Choix,
    .Aide = "la forme écrite",
    .Choix = FormatsExport,
    .Inconnu = "format inconnu pour cette commande",
    .Obligatoire = true,
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      // Jsonl is the fallback and so stands for "jsonl". A format added to FormatsExport needs its
      // own branch here, or it would be written as JSON lines without any message.
      a.Format = v == "texte"     ? TFormat::Texte
                 : v == "fortune" ? TFormat::Fortune
                 : v == "csv"     ? TFormat::Csv
                 : v == "json"    ? TFormat::Json
                 : v == "html"    ? TFormat::Html
                                  : TFormat::Jsonl;
      return std::nullopt;
    }};
constexpr TChoixOption FormatsImport[] = {{"texte", {}}, {"fortune", {}}, {"csv", {}}, {"json", {}},
                                          {"jsonl", {}}, {"liseuse", {}}, {"kobo", {}}};
// Json is the fallback for both "json" and "jsonl", as its reader accepts either. A new entry in
// FormatsImport with no branch of its own would also be read as JSON.
constexpr TOption OptionFormatImport{
    .Nom = "format",
    .Valeur = TValeur::Choix,
    .Aide = "la forme lue",
    .Choix = FormatsImport,
    .Inconnu = "format inconnu pour cette commande",
    .Obligatoire = true,
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      // One reader takes both JSON forms: it tells them apart by
      // their first byte.
      a.Import.Lecture.Format = v == "csv"       ? TFormatImport::Csv
                                : v == "fortune" ? TFormatImport::Fortune
                                : v == "texte"   ? TFormatImport::Texte
                                : v == "liseuse" ? TFormatImport::Liseuse
                                : v == "kobo"    ? TFormatImport::Kobo
                                                 : TFormatImport::Json;
      return std::nullopt;
    }};
constexpr TOption OptionIgnorerInvalides{
    .Nom = "ignorer-invalides",
    .Valeur = TValeur::Aucune,
    .Aide = "ajoute les entrées saines malgré les fautives",
    .Affectation = [](TArguments& a, std::string_view) -> TResultat {
      // Stands beside Lecture and not inside it, as do GarderDoublons and Essai: these three
      // concern what is added to the collection, while the members of Lecture concern how the
      // input is read.
      a.Import.IgnorerInvalides = true;
      return std::nullopt;
    }};
constexpr TOption OptionCouper{.Nom = "couper",
                               .Valeur = TValeur::Aucune,
                               .Aide = "coupe à 999 octets un champ trop long",
                               .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                 // Part of Lecture, so it goes with the other reading settings.
                                 // Without it the flag keeps its default, and no field is marked
                                 // for cutting.
                                 a.Import.Lecture.Couper = true;
                                 return std::nullopt;
                               }};
// Each pair is a name and its other spelling. The order inside a pair matters, because
// OptionEncodage compares with the first name only.
constexpr TChoixOption Encodages[] = {
    {"utf-8", "utf8"}, {"windows-1252", "cp1252"}, {"latin1", "iso-8859-1"}};
constexpr TOption OptionEncodage{.Nom = "encodage",
                                 .Valeur = TValeur::Choix,
                                 .Metavar = "ENCODAGE",
                                 .Aide = "le jeu de caractères lu",
                                 .Choix = Encodages,
                                 .Inconnu = "encodage inconnu",
                                 .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
                                   // Expects the first name of the pair, whichever spelling the
                                   // user typed. Were "cp1252" passed on as it is, it would match
                                   // neither test and end as Latin1; were "utf8" passed on, it
                                   // would do the same.
                                   a.Import.Lecture.Encodage = v == "utf-8" ? TEncodageEntree::Utf8
                                                               : v == "windows-1252"
                                                                   ? TEncodageEntree::Windows1252
                                                                   : TEncodageEntree::Latin1;
                                   return std::nullopt;
                                 }};
constexpr TOption OptionGarderDoublons{
    .Nom = "garder-doublons",
    .Valeur = TValeur::Aucune,
    .Aide = "ajoute aussi les citations déjà dans le recueil",
    .Affectation = [](TArguments& a, std::string_view) -> TResultat {
      a.Import.GarderDoublons = true;
      return std::nullopt;
    }};
// Raises a flag only: the command itself must consult it before it adds anything.
constexpr TOption OptionEssai{.Nom = "essai",
                              .Valeur = TValeur::Aucune,
                              .Aide = "dit ce qui serait ajouté, sans rien ajouter",
                              .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                a.Import.Essai = true;
                                return std::nullopt;
                              }};

// Written by position, as are OptionSortie and OptionCouleur, unlike the others, which name their
// members. The two empty braces and the false stand for Choix, Inconnu and Obligatoire. A member
// inserted in TOption before Affectation would shift these three and leave the named ones as they
// are.
constexpr TOption OptionColonnes{"colonnes",
                                 TValeur::Mot,
                                 "CHAMP=COLONNE,...",
                                 "les noms des colonnes d'un CSV : texte=Citation,opus=Auteur",
                                 {},
                                 {},
                                 false,
                                 [](TArguments& a, std::string_view v) -> TResultat {
                                   // The value goes to a parser that fills Colonnes directly, and
                                   // its answer is returned unchanged: its message, if there is
                                   // one, becomes the message of the option.
                                   return LectureColonnes(v, a.Import.Lecture.Colonnes);
                                 }};
// These keywords are meant for each highlight of an import, so they go to Import.Lecture and leave
// Champs, the fields typed for a single quotation, untouched.
constexpr TOption OptionClefsImport{
    .Nom = "clefs",
    .Valeur = TValeur::Champ,
    .Metavar = "C",
    .Aide = "les clefs de chaque surlignement (liseuse, kobo)",
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      a.Import.Lecture.Clefs = std::string(v);
      return std::nullopt;
    }};
constexpr TOption OptionSortie{"sortie",
                               TValeur::Chemin,
                               "CHEMIN",
                               "écrit dans CHEMIN (et, pour fortune, son index CHEMIN.dat)",
                               {},
                               {},
                               false,
                               [](TArguments& a, std::string_view v) -> TResultat {
                                 // Only the path is kept; the file is not opened or created here,
                                 // so a path that cannot be written is not noticed while the
                                 // options are read.
                                 a.SortieExport = v;
                                 return std::nullopt;
                               }};
constexpr TChoixOption ChoixCouleurs[] = {{"auto", {}}, {"toujours", {}}, {"jamais", {}}};
constexpr TOption OptionCouleur{"couleur",
                                TValeur::Choix,
                                {},
                                "les mots cherchés et les libellés en couleur sur un terminal",
                                ChoixCouleurs,
                                "couleur inconnue",
                                false,
                                [](TArguments& a, std::string_view v) -> TResultat {
                                  // Auto is the fallback and stands for "auto".
                                  a.Couleur = v == "toujours" ? TChoixCouleur::Toujours
                                              : v == "jamais" ? TChoixCouleur::Jamais
                                                              : TChoixCouleur::Auto;
                                  return std::nullopt;
                                }};

// Without it Ecrire keeps its default; the help's "aussi" tells that the settings are put in place
// in addition to the command's usual output.
constexpr TOption OptionEcrire{.Nom = "ecrire",
                               .Valeur = TValeur::Aucune,
                               .Aide = "met aussi les réglages en place à côté du recueil",
                               .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                 a.Ecrire = true;
                                 return std::nullopt;
                               }};

// git's textconv reads copies in directories of its own, which it removes.
constexpr TOption OptionSansIndex{.Nom = "sans-index",
                                  .Valeur = TValeur::Aucune,
                                  .Aide = "ne laisse pas d'index à côté du fichier (git diff)",
                                  .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                                    a.SansIndex = true;
                                    return std::nullopt;
                                  }};
// git gives the merge driver temporary files: the messages name the collection instead.
constexpr TOption OptionNomFusion{
    .Nom = "nom",
    .Valeur = TValeur::Mot,
    .Metavar = "CHEMIN",
    .Aide = "le recueil tel que les messages le nomment (git : %P)",
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      a.NomFusion = v;
      return std::nullopt;
    }};
// Shared by chercher, hasard and afficher, the commands that print quotations for reading.
constexpr TOption OptionRefs{.Nom = "refs",
                             .Valeur = TValeur::Aucune,
                             .Aide = "la référence de chaque citation (@k3f9q2), qui ne bouge pas",
                             .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                               a.Refs = true;
                               return std::nullopt;
                             }};
// A French spreadsheet reads and writes its CSV with semicolons.
constexpr TChoixOption Separateurs[] = {{"virgule", ","}, {"point-virgule", ";"}, {"tab", "\t"}};
constexpr TOption OptionSeparateur{
    .Nom = "separateur",
    .Valeur = TValeur::Choix,
    .Aide = "entre les champs du CSV : « , », « ; » ou une tabulation",
    .Choix = Separateurs,
    .Inconnu = "séparateur inconnu",
    .Affectation = [](TArguments& a, std::string_view v) -> TResultat {
      // Like the encodings, this tests the first names only and needs the name, not the character:
      // a bare ";" arriving here would match neither test and give a tabulation.
      const char c = v == "virgule" ? ',' : v == "point-virgule" ? ';' : '\t';
      // One option serves exporter and importer, so both settings are written; the command that
      // runs uses its own, and the other value has no effect on it.
      a.SeparateurExport = c;
      a.Import.Lecture.Separateur = c;
      return std::nullopt;
    }};
// Listed by exporter alone; importer has no option for the mark.
constexpr TOption OptionBom{.Nom = "bom",
                            .Valeur = TValeur::Aucune,
                            .Aide = "commence le CSV par la marque (BOM) qu'un tableur attend",
                            .Affectation = [](TArguments& a, std::string_view) -> TResultat {
                              a.Bom = true;
                              return std::nullopt;
                            }};
// Options that belong to every command are kept apart from the lists below, and OptionsCommunes
// returns them. Repeating --fichier in a command's list is therefore not needed.
constexpr const TOption* Communes[] = {&OptionFichier};
// The lists hold addresses, not copies: an option used by several commands stays one object, and a
// change to its help or its function reaches all of them. An option defined above but put in no
// list cannot be reached from the command line.
constexpr const TOption* OptionsChercher[] = {
    &OptionClef,  &OptionSansClef, &OptionMot,     &OptionChamp, &OptionMotif,
    &OptionExact, &OptionCompter,  &OptionCouleur, &OptionRefs,  &OptionSilencieux};
// Neither --mot nor --champ is here: hasard filters by keywords, length and pattern. It has no
// --silencieux either.
constexpr const TOption* OptionsHasard[] = {&OptionClef,   &OptionSansClef, &OptionCourt,
                                            &OptionJour,   &OptionMotif,    &OptionExact,
                                            &OptionSimple, &OptionCouleur,  &OptionRefs};
// The separator and the mark concern CSV alone, but a list cannot say so: it accepts them with any
// --format.
constexpr const TOption* OptionsExporter[] = {&OptionFormatExport, &OptionSortie,
                                              &OptionSansIndex,    &OptionSeparateur,
                                              &OptionBom,          &OptionSilencieux};
// OptionClefsImport stands here, not OptionClefs, for the name --clefs. The separator is the same
// object as in OptionsExporter.
constexpr const TOption* OptionsImporter[] = {&OptionFormatImport,   &OptionIgnorerInvalides,
                                              &OptionCouper,         &OptionEncodage,
                                              &OptionGarderDoublons, &OptionEssai,
                                              &OptionColonnes,       &OptionClefsImport,
                                              &OptionSeparateur,     &OptionSilencieux};
constexpr const TOption* OptionsAfficher[] = {&OptionCouleur, &OptionRefs};
// Used by two rows, ajouter and modifier: a field added here becomes an option of both.
constexpr const TOption* OptionsChamps[] = {&OptionTexte, &OptionOpus, &OptionPage, &OptionClefs};
constexpr const TOption* OptionsSupprimer[] = {&OptionOui};
// OptionCompterDoublons is the one to keep here for --compter. OptionOui accompanies
// OptionSupprimerDoublons, as deleting is the step that may ask for confirmation.
constexpr const TOption* OptionsDoublons[] = {&OptionComplet,           &OptionCompterDoublons,
                                              &OptionSupprimerDoublons, &OptionOui,
                                              &OptionCouleur,           &OptionSilencieux};
constexpr const TOption* OptionsConfigGit[] = {&OptionEcrire};
// For a command whose only option of its own is --silencieux; at present the row of verifier.
constexpr const TOption* OptionsLongues[] = {&OptionSilencieux};
constexpr const TOption* OptionsFusionner[] = {&OptionNomFusion, &OptionSilencieux};

// ---- the commands ----

constexpr TForme FormesChercher[] = {{"[MOT...]", "les citations qui ont tous ces mots"}};
constexpr TForme FormesHasard[] = {
    {"[[N%] FICHIER...]", "une citation au hasard, d'un recueil ou de plusieurs"}};
constexpr TForme FormesExporter[] = {{"", "le recueil sur la sortie standard ou dans CHEMIN"}};
constexpr TForme FormesImporter[] = {
    {"FICHIER...|-", "ajoute au recueil les citations des FICHIERS"}};
constexpr TForme FormesClefs[] = {{"", "chaque clef et son nombre de citations"}};
constexpr TForme FormesVerifier[] = {{"", "contrôle le fichier du recueil"}};
// Lets the accented spelling work too. Names are compared byte for byte, so the argument must be
// encoded just as this literal is.
constexpr std::string_view AutresVerifier[] = {"vérifier"};
// Two forms for one command: without operand the quotation comes from the options or the user,
// with "-" from standard input. Both lead to the same row, whose operand kind is Entree.
constexpr TForme FormesAjouter[] = {{"", "ajoute une citation"},
                                    {"-", "ajoute celles de l'entrée (exporter texte)", false}};
constexpr TForme FormesAfficher[] = {{"N...", "ces citations (3-7, dernière, @k3f9q2)"}};
constexpr TForme FormesModifier[] = {
    {"N", "change une citation (sans option : éditeur)", true, true}};
constexpr TForme FormesSupprimer[] = {{"N...", "supprime des citations, après confirmation"}};
constexpr TForme FormesDoublons[] = {{"", "les citations au même texte, une ligne par groupe"}};
// The order of the three files is part of the contract with git's merge driver: BASE is the common
// ancestor, NOTRE the side that receives the result, LEUR the side merged into it. The row says
// Fichiers, as for hasard, which does not express that there must be three.
constexpr TForme FormesFusionner[] = {
    {"BASE NOTRE LEUR", "fusionne LEUR dans NOTRE (pilote de fusion de git)"}};
constexpr TForme FormesConfigGit[] = {{"", "les réglages qui confient le recueil à git"}};
constexpr TForme FormesSynchroniser[] = {
    {"", "enregistre le recueil dans git, y fusionne le distant et l'y envoie"}};
// A short name for synchroniser; it is found through CommandeNommee like any full name.
constexpr std::string_view AutresSynchroniser[] = {"sync"};
constexpr TForme FormesHistorique[] = {
    {"N", "la vie d'une citation (N ou @REF) dans l'historique de git"}};

// One row per command, in the order the usage lists them.
constexpr TCommandeOutil Commandes[] = {
    {"chercher",
     {},
     FormesChercher,
     OptionsChercher,
     TOperandes::Mots,
     VerificationChercher,
     Chercher},
    {"hasard",
     {},
     FormesHasard,
     OptionsHasard,
     TOperandes::Fichiers,
     VerificationHasard,
     Hasard,
     false,
     true},
    {"exporter",
     {},
     FormesExporter,
     OptionsExporter,
     TOperandes::Aucun,
     VerificationExporter,
     Exporter},
    {"importer",
     {},
     FormesImporter,
     OptionsImporter,
     TOperandes::Fichier,
     VerificationImporter,
     Importer,
     true},
    {"clefs", {}, FormesClefs, {}, TOperandes::Aucun, nullptr, Clefs},
    {"verifier", AutresVerifier, FormesVerifier, OptionsLongues, TOperandes::Aucun, nullptr,
     Verifier, true},
    {"ajouter",
     {},
     FormesAjouter,
     OptionsChamps,
     TOperandes::Entree,
     VerificationAjouter,
     Ajouter,
     true},
    {"afficher",
     {},
     FormesAfficher,
     OptionsAfficher,
     TOperandes::Numeros,
     VerificationAfficher,
     Afficher},
    {"modifier",
     {},
     FormesModifier,
     OptionsChamps,
     TOperandes::Numeros,
     VerificationModifier,
     Modifier,
     true},
    {"supprimer",
     {},
     FormesSupprimer,
     OptionsSupprimer,
     TOperandes::Numeros,
     VerificationSupprimer,
     Supprimer,
     true},
    {"doublons",
     {},
     FormesDoublons,
     OptionsDoublons,
     TOperandes::Aucun,
     VerificationDoublons,
     Doublons},
    {"fusionner",
     {},
     FormesFusionner,
     OptionsFusionner,
     TOperandes::Fichiers,
     VerificationFusionner,
     Fusionner},
    {"config-git", {}, FormesConfigGit, OptionsConfigGit, TOperandes::Aucun, nullptr, ConfigGit},
    {"synchroniser",
     AutresSynchroniser,
     FormesSynchroniser,
     {},
     TOperandes::Aucun,
     nullptr,
     Synchroniser},
    {"historique",
     {},
     FormesHistorique,
     {},
     TOperandes::Numeros,
     VerificationHistorique,
     Historique},
};

}  // namespace

// The span covers the constant array, so a caller may keep it, or a pointer to one of its rows,
// without copying. The rows come in the order of the usage, and a row moved in the table moves in
// any listing made from it.
std::span<const TCommandeOutil> TableCommandes() noexcept {
  return Commandes;
}

// A span of pointers, the same shape as the lists of the commands, so the same loop can look
// through both.
std::span<const TOption* const> OptionsCommunes() noexcept {
  return Communes;
}

// Compares exactly, case included, and goes through the rows in order: for "sync" no name matches
// until the row of synchroniser, whose own name fails and whose alias then matches. "Sync" or an
// empty name gives nullptr, which the caller must test. The pointer refers to the table and is not
// to be freed.
const TCommandeOutil* CommandeNommee(std::string_view Nom) noexcept {
  for (const TCommandeOutil& commande : Commandes) {
    if (commande.Nom == Nom) return &commande;
    // Most rows have no alias and this loop does nothing for them. An alias equal to the name of a
    // later command would be found first and hide that command, so names and aliases must all
    // differ.
    for (std::string_view autre : commande.Autres) {
      if (autre == Nom) return &commande;
    }
  }
  return nullptr;
}
