// The table of citations-outil's commands: each one's name and spellings,
// its help line, its options and their values, its argument check and the
// function that runs it. The reading of the command line, the help texts,
// the shell completions and the manual's check all come from it, so that a
// command is declared once: one row in table.cpp, one file in commandes/.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outil/arguments.hpp"
#include "outil/commandes/contexte.hpp"

// What an option's value is, for its check and for completion.
enum class TValeur {
  Aucune,  // a switch
  Mot,     // any text but the empty one
  Champ,   // any text, the empty one too (a field emptied)
  Nombre,  // checked by the option's own Affectation
  Choix,   // one of Choix (or of Alias)
  Chemin,  // a file
  Clef,    // a keyword: any text but the empty one, the collection's own offered
};

// A value of a Choix option: the name shown, and a second spelling taken too.
struct TChoixOption {
  std::string_view Nom;
  std::string_view Alias;
};

struct TOption {
  std::string_view Nom = {};  // without its "--"
  TValeur Valeur = TValeur::Aucune;
  std::string_view Metavar = {};  // the value's name in the synopsis; empty: the choices
  std::string_view Aide = {};     // one line
  std::span<const TChoixOption> Choix = {};
  std::string_view Inconnu = {};  // Choix: the start of the message for a value not among them
  bool Obligatoire = false;
  // Stores the value (a Choix's own name, whichever spelling was typed);
  // a message when it cannot.
  std::optional<std::string> (*Affectation)(TArguments& Arguments,
                                            std::string_view Valeur) = nullptr;
  bool Repetable = false;  // may be given several times, each value stored
};

// What the words after the command are, for the usage check and completion.
enum class TOperandes {
  Aucun,     // none
  Mots,      // free words
  Numeros,   // quotation numbers (3, 3-7, dernière)
  Fichier,   // files, or - alone for standard input
  Fichiers,  // several files, none of them standard input
  Entree,    // nothing, or - for standard input
};

// One way of calling a command: its operands after its options (or alone).
struct TForme {
  std::string_view Operandes;  // as the synopsis writes them: "MOT...", "N", "-"
  std::string_view Aide;       // one line
  bool AvecOptions = true;
  bool OperandesDabord = false;  // "modifier N [--texte T]...": the number first
};

struct TCommandeOutil {
  std::string_view Nom;                      // as the usage writes it
  std::span<const std::string_view> Autres;  // other spellings taken (accents)
  std::span<const TForme> Formes;
  std::span<const TOption* const> Options;
  TOperandes Operandes = TOperandes::Aucun;
  // Checks the words and values once every option is stored, and derives
  // what the command needs from them; a message for a usage error.
  std::optional<std::string> (*Verification)(TArguments& Arguments) = nullptr;
  int (*Execution)(TContexte& Contexte) = nullptr;
  // Writes the collection (or checks it): warns when the collection's git
  // work tree names the merge driver that its configuration lacks.
  bool ReglagesGit = false;
  bool PlusieursRecueils = false;  // --fichier may be given several times
};

// Every command, in the order the usage lists them.
std::span<const TCommandeOutil> TableCommandes() noexcept;

// The options every command takes (--fichier); --aide and --version apart.
std::span<const TOption* const> OptionsCommunes() noexcept;

// The command typed, by any of its spellings; null when there is none.
const TCommandeOutil* CommandeNommee(std::string_view Nom) noexcept;
