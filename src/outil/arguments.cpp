#include "outil/arguments.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "console/quotes.hpp"
#include "outil/table.hpp"

namespace {

// An option as getopt_long read it, before the command is known.
struct TOptionLue {
  // The full name from NomsOptions(), even when the line gave an unambiguous abbreviation, which
  // getopt_long accepts.
  std::string Nom;
  // Empty for an option without a value as well as for an empty value; Affectation tells them
  // apart by the option's kind.
  std::string Valeur;
};

// The raw result of one scan. The strings are copies, since the argv that getopt_long worked on
// dies with LectureLigne.
struct TLigneLue {
  std::vector<TOptionLue> Options;  // in the order given
  std::vector<std::string> Mots;    // the command, then its words
  bool Aide = false;
  bool Version = false;
  std::optional<std::string> Completion;  // the shell; not in the usage, the build asks it
  std::optional<std::string> Erreur;      // the first one getopt_long found
  std::string Negatif;  // when that was a word like "-12", read as an option: the word
};

// -h, --help and --aide share one code. The other codes start at 256, above any character, so they
// cannot be mistaken for a short option or for the '?' and ':' of an error.
constexpr int CodeAide = 'h';
constexpr int CodeVersion = 256;
constexpr int CodeCompletion = 257;
// The name at index i gets code 258 + i, so code 260 is noms[2]. A new fixed code must stay below
// this one, or it would collide with an option of the table.
constexpr int PremierCode = 258;  // then one code per name of NomsOptions()

struct TNomOption {
  std::string Nom;
  bool AvecValeur;
};

// Every option name of the table once, whichever commands take it.
std::vector<TNomOption> NomsOptions() {
  std::vector<TNomOption> noms;
  auto ajout = [&noms](const TOption* option) {
    for (const TNomOption& n : noms) {
      // The first entry met decides AvecValeur, so options that share a name must agree on taking
      // a value: getopt_long has to know before the command is found.
      if (n.Nom == option->Nom) return;
    }
    noms.push_back({std::string(option->Nom), option->Valeur != TValeur::Aucune});
  };
  for (const TOption* option : OptionsCommunes()) ajout(option);
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TOption* option : commande.Options) ajout(option);
  }
  return noms;
}

// "chercher", "chercher et hasard", "a, b et c": the commands that take the option.
std::string CommandesAvec(std::string_view nom) {
  std::vector<std::string_view> noms;
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TOption* option : commande.Options) {
      if (option->Nom == nom) noms.push_back(commande.Nom);
    }
  }
  std::string liste;
  for (std::size_t i = 0; i < noms.size(); ++i) {
    if (i > 0) liste += i + 1 == noms.size() ? " et " : ", ";
    liste += noms[i];
  }
  return liste;
}

// "texte, opus ou clefs".
std::string ListeChoix(const TOption& option) {
  std::string liste;
  for (std::size_t i = 0; i < option.Choix.size(); ++i) {
    if (i > 0) liste += i + 1 == option.Choix.size() ? " ou " : ", ";
    liste += option.Choix[i].Nom;
  }
  return liste;
}

// Reads optopt and optind, so it must be called right after the failing getopt_long call. For a
// missing value, optopt is the option's code: 259 gives noms[1], and a code below 258 can only be
// --completion, the one fixed option that requires a value.
std::string ErreurGetopt(int code, const std::vector<TNomOption>& noms, char* const* argv) {
  if (code == ':') {
    const std::string nom = optopt >= PremierCode
                                ? noms[static_cast<std::size_t>(optopt - PremierCode)].Nom
                                : std::string("completion");
    return "l'option --" + nom + " attend une valeur";
  }
  if (optopt != 0) {
    return "option inconnue : " + Quoted(std::string("-") + static_cast<char>(optopt));
  }
  // An unknown or ambiguous long name leaves optopt at 0. getopt_long has already stepped past the
  // word, hence the - 1.
  return "option inconnue : " + Quoted(argv[optind - 1]);
}

// The first word like "-12" before a "--": what getopt_long took for options.
std::string MotNegatif(std::span<const std::string_view> arguments) {
  for (std::string_view mot : arguments) {
    if (mot == "--") break;
    // A digit must follow the dash: "-12" and "-3x" match, "-" and "--5" do not.
    if (mot.size() > 1 && mot[0] == '-' && mot[1] >= '0' && mot[1] <= '9') return std::string(mot);
  }
  return {};
}

// What getopt_long's first error means once the command is known.
std::string ErreurLigne(const TLigneLue& lue, const TCommandeOutil* commande) {
  // lue.Erreur must be set, which AnalyseArguments checks before calling.
  if (lue.Negatif.empty()) return *lue.Erreur;
  // Where numbers are expected, "-12" is reported as a bad number; elsewhere, or when the command
  // is unknown, as an unknown option with the advice about --.
  if (commande != nullptr && commande->Operandes == TOperandes::Numeros) {
    return MessageNumero(lue.Negatif);
  }
  return "option inconnue : " + Quoted(lue.Negatif) +
         " ; un mot qui commence par - s'écrit après --";
}

// "chercher, hasard, ..., doublons".
std::string ListeCommandes() {
  std::string liste;
  for (const TCommandeOutil& commande : TableCommandes()) {
    if (!liste.empty()) liste += ", ";
    liste += commande.Nom;
  }
  return liste;
}

// The edits (a byte added, removed or changed, two neighbours swapped) from
// one word to another, ASCII case aside.
std::size_t DistanceMots(std::string_view a, std::string_view b) {
  const auto minuscule = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  std::vector<std::size_t> avant(b.size() + 1), ligne(b.size() + 1), suivante(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) ligne[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    suivante[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool meme = minuscule(a[i - 1]) == minuscule(b[j - 1]);
      std::size_t d = std::min({ligne[j] + 1, suivante[j - 1] + 1, ligne[j - 1] + (meme ? 0 : 1)});
      if (i > 1 && j > 1 && minuscule(a[i - 1]) == minuscule(b[j - 2]) &&
          minuscule(a[i - 2]) == minuscule(b[j - 1]))
        d = std::min(d, avant[j - 2] + 1);
      suivante[j] = d;
    }
    std::swap(avant, ligne);
    std::swap(ligne, suivante);
  }
  return ligne[b.size()];
}

// "commande inconnue : « cherche »", with the nearest commands of the table
// as git gives them: a slip of a few letters, not any word at all.
std::string CommandeInconnue(std::string_view mot) {
  std::string message = "commande inconnue : " + Quoted(mot);
  const std::size_t seuil = std::max<std::size_t>(2, mot.size() / 3);
  std::size_t meilleure = seuil + 1;
  std::vector<std::string_view> proches;
  for (const TCommandeOutil& commande : TableCommandes()) {
    std::size_t d = DistanceMots(mot, commande.Nom);
    for (std::string_view autre : commande.Autres) d = std::min(d, DistanceMots(mot, autre));
    // The start of a name is as near as one slip.
    if (mot.size() >= 3 && mot.size() < commande.Nom.size() &&
        DistanceMots(mot, commande.Nom.substr(0, mot.size())) == 0)
      d = std::min<std::size_t>(d, 1);
    if (d < meilleure) {
      meilleure = d;
      proches.clear();
    }
    if (d == meilleure && d <= seuil) proches.push_back(commande.Nom);
  }
  if (proches.empty()) return message;
  message += proches.size() == 1 ? " ; la plus proche est " : " ; les plus proches sont ";
  for (std::size_t k = 0; k < proches.size(); ++k) {
    if (k > 0) message += k + 1 == proches.size() ? " et " : ", ";
    message += proches[k];
  }
  return message;
}

// The options and words, each option checked against the table's names only.
TLigneLue LectureLigne(std::span<const std::string_view> arguments) {
  // getopt_long wants a writable argv ending with a null pointer; it permutes it.
  std::vector<std::string> copies{"citations-outil"};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  // These pointers stay valid because copies is not changed after this point.
  for (std::string& copie : copies) argv.push_back(copie.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // longues borrows the characters of these names, so noms must stay alive and unchanged until the
  // scan is over.
  const std::vector<TNomOption> noms = NomsOptions();
  std::vector<option> longues{{"aide", no_argument, nullptr, CodeAide},
                              {"help", no_argument, nullptr, CodeAide},
                              {"version", no_argument, nullptr, CodeVersion},
                              {"completion", required_argument, nullptr, CodeCompletion}};
  for (std::size_t i = 0; i < noms.size(); ++i) {
    longues.push_back({noms[i].Nom.c_str(), noms[i].AvecValeur ? required_argument : no_argument,
                       nullptr, PremierCode + static_cast<int>(i)});
  }
  // getopt_long finds the end of the table by this zeroed entry.
  longues.push_back({nullptr, 0, nullptr, 0});

  TLigneLue lue;
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;  // our own messages
  int code;
  // The leading ':' makes a missing value come back as ':' instead of '?', which ErreurGetopt
  // relies on to choose its message.
  while ((code = getopt_long(argc, argv.data(), ":h", longues.data(), nullptr)) != -1) {
    if (code == '?' || code == ':') {
      // Only the first error is kept, but the scan goes on so that a later --aide is still seen.
      if (lue.Erreur) continue;
      lue.Erreur = ErreurGetopt(code, noms, argv.data());
      // "-12" is read as a group of short options and fails on '1', so the whole word is looked up
      // again. "-x1" fails on 'x' first and leaves Negatif empty.
      if (code == '?' && optopt >= '0' && optopt <= '9') lue.Negatif = MotNegatif(arguments);
    } else if (code == CodeAide) {
      lue.Aide = true;
    } else if (code == CodeVersion) {
      lue.Version = true;
    } else if (code == CodeCompletion) {
      lue.Completion = optarg;
    } else {
      // optarg is null for an option without a value, and a std::string cannot be built from a
      // null pointer.
      lue.Options.push_back({noms[static_cast<std::size_t>(code - PremierCode)].Nom,
                             optarg != nullptr ? optarg : ""});
    }
  }
  // By default getopt_long moves the options to the front, so the words left from optind on are
  // the command and its operands, including those after "--".
  for (int i = optind; i < argc; ++i) lue.Mots.emplace_back(argv[i]);
  return lue;
}

// Null when the command does not take the option. The common options are searched first, so a
// command's own option of the same name would never be reached.
const TOption* OptionDe(const TCommandeOutil& commande, std::string_view nom) {
  for (const TOption* option : OptionsCommunes()) {
    if (option->Nom == nom) return option;
  }
  for (const TOption* option : commande.Options) {
    if (option->Nom == nom) return option;
  }
  return nullptr;
}

// Checks one value against its kind and stores it.
std::optional<std::string> Affectation(const TOption& option, std::string_view valeur,
                                       TArguments& arguments) {
  const std::string nom = "--" + std::string(option.Nom);
  // The Champ kind alone may be given an empty value, as in --nom=; the other kinds that take a
  // value refuse it with the same message as a missing one.
  if (option.Valeur != TValeur::Aucune && option.Valeur != TValeur::Champ && valeur.empty()) {
    return "l'option " + nom + " attend une valeur";
  }
  if (option.Valeur == TValeur::Choix) {
    const auto choix =
        std::find_if(option.Choix.begin(), option.Choix.end(), [valeur](const TChoixOption& c) {
          return c.Nom == valeur || (!c.Alias.empty() && c.Alias == valeur);
        });
    if (choix == option.Choix.end()) {
      return std::string(option.Inconnu) + " : " + Quoted(valeur) + " ; choisissez " +
             ListeChoix(option);
    }
    // An alias is replaced by the name it stands for, so the option's Affectation has one spelling
    // to handle.
    valeur = choix->Nom;
  }
  return option.Affectation(arguments, valeur);
}

// The options given, against those the command takes.
std::optional<std::string> AffectationOptions(const TCommandeOutil& commande,
                                              const std::vector<TOptionLue>& lues,
                                              TArguments& arguments) {
  std::vector<const TOption*> donnees;
  for (const TOptionLue& lue : lues) {
    const TOption* option = OptionDe(commande, lue.Nom);
    if (option == nullptr) {
      return "l'option --" + lue.Nom + " ne sert qu'à " + CommandesAvec(lue.Nom);
    }
    const bool repetable =
        option->Repetable || (commande.PlusieursRecueils && option->Valeur == TValeur::Chemin &&
                              option->Nom == "fichier");
    if (!repetable && std::find(donnees.begin(), donnees.end(), option) != donnees.end()) {
      return "option --" + lue.Nom + " donnée deux fois";
    }
    donnees.push_back(option);
    if (auto erreur = Affectation(*option, lue.Valeur, arguments)) return erreur;
  }
  for (const TOption* option : commande.Options) {
    if (option->Obligatoire && std::find(donnees.begin(), donnees.end(), option) == donnees.end()) {
      std::string message = "l'option --";
      message.append(option->Nom).append(" est obligatoire : --").append(option->Nom);
      return message + " " + ListeChoix(*option);
    }
  }
  return std::nullopt;
}

// Starts from an empty result, so options stored before the error do not reach the caller.
TAnalyseArguments Erreur(std::string message, const TCommandeOutil* commande = nullptr) {
  TAnalyseArguments analyse;
  analyse.Etat = TAnalyseArguments::Erreur;
  analyse.Choisie = commande;
  analyse.Message = std::move(message);
  return analyse;
}

}  // namespace

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments) {
  TLigneLue lue = LectureLigne(Arguments);
  TAnalyseArguments analyse;
  const TCommandeOutil* commande = lue.Mots.empty() ? nullptr : CommandeNommee(lue.Mots.front());
  // Whatever else is wrong, the user asked for help.
  if (lue.Aide) {
    analyse.Etat = TAnalyseArguments::Aide;
    analyse.Choisie = commande;
    return analyse;
  }
  if (lue.Completion) {
    const bool seule = lue.Mots.empty() && lue.Options.empty() && !lue.Version && !lue.Erreur;
    const std::string& shell = *lue.Completion;
    if (!seule || (shell != "bash" && shell != "zsh" && shell != "fish")) {
      return Erreur("l'option --completion s'emploie seule, avec bash, zsh ou fish");
    }
    analyse.Etat = TAnalyseArguments::Completion;
    analyse.Message = *lue.Completion;
    return analyse;
  }
  if (lue.Version) {
    if (Arguments.size() != 1) {
      return Erreur("l'option --version s'emploie seule : citations-outil --version");
    }
    analyse.Etat = TAnalyseArguments::Version;
    return analyse;
  }
  if (lue.Erreur) return Erreur(ErreurLigne(lue, commande), commande);
  if (lue.Mots.empty()) return Erreur("aucune commande ; choisissez-en une : " + ListeCommandes());
  if (commande == nullptr) return Erreur(CommandeInconnue(lue.Mots.front()));

  TArguments& a = analyse.Arguments;
  a.Positionnels.assign(lue.Mots.begin() + 1, lue.Mots.end());
  if (auto erreur = AffectationOptions(*commande, lue.Options, a)) {
    return Erreur(*erreur, commande);
  }
  // As for the program: the environment names the collection unless the command line does.
  if (a.Origine == TOrigineRecueil::Defaut) {
    const char* chemin = std::getenv("CITATIONS_FICHIER");
    if (chemin != nullptr && *chemin != '\0') {
      a.Fichier = chemin;
      a.Origine = TOrigineRecueil::Environnement;
    }
  }
  if (commande->Operandes == TOperandes::Aucun && !a.Positionnels.empty()) {
    return Erreur("argument en trop : " + Quoted(a.Positionnels[0]), commande);
  }
  if (commande->Verification != nullptr) {
    if (auto erreur = commande->Verification(a)) return Erreur(*erreur, commande);
  }
  analyse.Etat = TAnalyseArguments::Commande;
  analyse.Choisie = commande;
  return analyse;
}
