#include "outil/completion.hpp"

#include <algorithm>
#include <vector>

#include "outil/table.hpp"

namespace {

// The program's own options (src/app/ligne_commande.cpp): outil may not use
// app, and these four words are all its command line takes.
constexpr std::string_view OptionsProgramme[] = {"--aide", "--help", "-h", "--version"};

std::string Jointure(const std::vector<std::string>& mots, std::string_view separateur) {
  std::string texte;
  for (const std::string& mot : mots) {
    if (!texte.empty()) texte += separateur;
    texte += mot;
  }
  return texte;
}

std::string Tirets(const TOption& option) {
  return "--" + std::string(option.Nom);
}

std::vector<std::string> NomsCommandes() {
  std::vector<std::string> noms;
  for (const TCommandeOutil& commande : TableCommandes()) noms.emplace_back(commande.Nom);
  return noms;
}

std::vector<std::string> Choix(const TOption& option) {
  std::vector<std::string> noms;
  for (const TChoixOption& choix : option.Choix) noms.emplace_back(choix.Nom);
  return noms;
}

std::vector<std::string> NomsOptions(std::span<const TOption* const> options) {
  std::vector<std::string> noms;
  for (const TOption* option : options) noms.push_back(Tirets(*option));
  return noms;
}

// Every option name that takes a value, once.
std::vector<std::string> OptionsAValeur() {
  std::vector<std::string> noms;
  auto ajout = [&noms](const TOption* option) {
    if (option->Valeur == TValeur::Aucune) return;
    if (std::find(noms.begin(), noms.end(), Tirets(*option)) == noms.end()) {
      noms.push_back(Tirets(*option));
    }
  };
  for (const TOption* option : OptionsCommunes()) ajout(option);
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TOption* option : commande.Options) ajout(option);
  }
  return noms;
}

// Text between single quotes, for any of the three shells.
std::string Apostrophes(std::string_view texte) {
  std::string resultat = "'";
  for (char c : texte) resultat += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return resultat + "'";
}

// ---- bash ----

constexpr std::string_view FichiersBash =
    "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";

// After "@", the collection's references, as afficher --refs shows them:
// bash splits the word at "@", so that the rest is completed alone.
constexpr std::string_view ReferencesBash =
    "if [[ $cur == @* ]]; then COMPREPLY=($(compgen -W \"$(_citations_outil_refs)\" -- "
    "\"$cur\")); elif [[ $prev == @ ]]; then COMPREPLY=($(compgen -W \"$(_citations_outil_refs "
    "| cut -c2-)\" -- \"$cur\")); else ";

// The references of the collection the line names (--fichier), one a line.
constexpr std::string_view FonctionReferencesBash =
    "_citations_outil_refs()\n{\n"
    "    local i fichier=()\n"
    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
    "        case ${COMP_WORDS[i]} in\n"
    "            --fichier) fichier=(--fichier \"${COMP_WORDS[i+1]}\") ;;\n"
    "            --fichier=*) fichier=(\"${COMP_WORDS[i]}\") ;;\n"
    "        esac\n"
    "    done\n"
    "    \"${COMP_WORDS[0]}\" \"${fichier[@]}\" afficher --refs 1-dernière 2>/dev/null |\n"
    "        sed -n 's|^[0-9]*/[0-9]* \\(@[0-9a-z]*\\)$|\\1|p'\n"
    "}\n\n";

std::string MotsBash(const std::vector<std::string>& mots) {
  return "COMPREPLY=($(compgen -W \"" + Jointure(mots, " ") + "\" -- \"$cur\"))";
}

// The word after an option that takes a value: "commande:--option".
std::string ValeursBash() {
  std::string texte;
  std::vector<std::string> rien;  // the values nothing completes
  auto cas = [&](const std::string& commande, const TOption& option) {
    const std::string motif = commande + ":" + Tirets(option);
    if (option.Valeur == TValeur::Chemin) {
      texte += "        " + motif + ") " + std::string(FichiersBash) + "; return ;;\n";
    } else if (option.Valeur == TValeur::Clef) {
      texte += "        " + motif + ") _citations_outil_clefs; return ;;\n";
    } else if (option.Valeur == TValeur::Choix) {
      texte += "        " + motif + ") " + MotsBash(Choix(option)) + "; return ;;\n";
    } else if (option.Valeur != TValeur::Aucune) {
      rien.push_back(motif);
    }
  };
  for (const TOption* option : OptionsCommunes()) cas("*", *option);
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TOption* option : commande.Options) cas(std::string(commande.Nom), *option);
  }
  if (!rien.empty()) texte += "        " + Jointure(rien, " | ") + ") return ;;\n";
  return "    case $commande:$prev in\n" + texte + "    esac\n";
}

// The accented spellings read as the command they stand for.
std::string AutresBash() {
  std::string texte;
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (std::string_view autre : commande.Autres) {
      texte +=
          "        " + std::string(autre) + ") commande=" + std::string(commande.Nom) + " ;;\n";
    }
  }
  return texte.empty() ? "" : "    case $commande in\n" + texte + "    esac\n";
}

// The options each command takes, then what its other words are.
std::string MotsCommandeBash() {
  std::string options, mots;
  for (const TCommandeOutil& commande : TableCommandes()) {
    const std::string nom(commande.Nom);
    if (!commande.Options.empty()) {
      options += "        " + nom + ") options+=\" " +
                 Jointure(NomsOptions(commande.Options), " ") + "\" ;;\n";
    }
    if (commande.Operandes == TOperandes::Numeros) {
      mots += "            " + nom + ") " + std::string(ReferencesBash) + MotsBash({"dernière"}) +
              "; fi ;;\n";
    } else if (commande.Operandes == TOperandes::Fichier ||
               commande.Operandes == TOperandes::Fichiers) {
      mots += "            " + nom + ") " + std::string(FichiersBash) + " ;;\n";
    }
  }
  return "    local options=\"" + Jointure(NomsOptions(OptionsCommunes()), " ") +
         " --aide --help\"\n    case $commande in\n" + options +
         "        \"\") options+=\" --version\" ;;\n    esac\n"
         "    if [[ $cur == -* ]]; then\n        " +
         MotsBash({"$options"}) + "\n    elif [[ -z $commande ]]; then\n        " +
         MotsBash(NomsCommandes()) + "\n    else\n        case $commande in\n" + mots +
         "        esac\n    fi\n";
}

std::string ScriptBash() {
  const std::vector<std::string> programme(std::begin(OptionsProgramme),
                                           std::end(OptionsProgramme));
  return "# Bash completion for citations and citations-outil, written by\n"
         "# citations-outil --completion bash from its command table; installed under\n"
         "# both names, so that bash-completion finds it for either command.\n\n"
         "_citations()\n{\n    local cur=${COMP_WORDS[COMP_CWORD]}\n    " +
         MotsBash(programme) +
         "\n}\n\n"
         "# The collection's keywords that begin with the word typed, as the clefs\n"
         "# command lists them (after their count) for the collection the line names.\n"
         "_citations_outil_clefs()\n{\n"
         "    local fichier=() i nombre clef mot\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in\n"
         "            --fichier) fichier=(--fichier \"${COMP_WORDS[i+1]}\") ;;\n"
         "            --fichier=*) fichier=(\"${COMP_WORDS[i]}\") ;;\n"
         "        esac\n"
         "    done\n"
         "    COMPREPLY=()\n"
         "    # Read as lines, never as words to expand: a keyword is anyone's text.\n"
         "    while read -r nombre clef; do\n"
         "        [[ ${clef,,} == \"${cur,,}\"* ]] || continue\n"
         "        printf -v mot %q \"$clef\"\n"
         "        COMPREPLY+=(\"$mot\")\n"
         "    done < <(\"${COMP_WORDS[0]}\" \"${fichier[@]}\" clefs 2>/dev/null)\n"
         "}\n\n" +
         std::string(FonctionReferencesBash) +
         "_citations_outil()\n{\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local commande= i\n"
         "    # The command is the first word that is neither an option nor its value.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in\n"
         "            " +
         Jointure(OptionsAValeur(), " | ") +
         ") ((i++)) ;;\n"
         "            -*) ;;\n"
         "            *)\n"
         "                commande=${COMP_WORDS[i]}\n"
         "                break\n"
         "                ;;\n"
         "        esac\n"
         "    done\n" +
         AutresBash() + ValeursBash() + MotsCommandeBash() +
         "}\n\n"
         "complete -F _citations citations\n"
         "complete -F _citations_outil citations-outil\n";
}

// ---- zsh ----

// A description inside the brackets of one of _arguments' words.
std::string CrochetsZsh(std::string_view texte) {
  std::string resultat;
  for (char c : texte) {
    if (c == '[' || c == ']' || c == '\\') resultat += '\\';
    resultat += c;
  }
  return resultat;
}

// One option as _arguments writes it.
std::string OptionZsh(const TOption& option) {
  std::string mot = Tirets(option);
  if (option.Valeur != TValeur::Aucune) mot += '=';
  mot += "[" + CrochetsZsh(option.Aide) + "]";
  switch (option.Valeur) {
    case TValeur::Aucune:
      break;
    case TValeur::Chemin:
      mot += ":chemin:_files";
      break;
    case TValeur::Choix:
      mot += ":valeur:(" + Jointure(Choix(option), " ") + ")";
      break;
    case TValeur::Clef:
      mot += ":" + std::string(option.Metavar) + ":_citations_outil_clefs";
      break;
    case TValeur::Mot:
    case TValeur::Champ:
    case TValeur::Nombre:
      mot += ":" + std::string(option.Metavar) + ": ";
      break;
  }
  return Apostrophes(mot);
}

std::string OperandesZsh(TOperandes operandes) {
  switch (operandes) {
    case TOperandes::Numeros:
      return " '*:numéro:_citations_outil_numeros'";
    case TOperandes::Fichier:
      return " '1:fichier:_files'";
    case TOperandes::Fichiers:
      return " '*:fichier:_files'";
    case TOperandes::Entree:
      return " '1:entrée:(-)'";
    case TOperandes::Mots:
      return " '*:mot: '";
    case TOperandes::Aucun:
      break;
  }
  return {};
}

// The script's fixed helpers: the line's --fichier, and the collection's
// keywords and references, asked of the program itself.
constexpr std::string_view AidesZsh =
    R"zsh(# The last --fichier option the line gives, as words to pass on, in reply.
_citations_outil_fichier() {
  local i
  reply=()
  for ((i = 2; i < $#citations_mots; i++)); do
    case $citations_mots[i] in
      --fichier) reply=(--fichier ${(Q)citations_mots[i+1]}) ;;
      --fichier=*) reply=(${(Q)citations_mots[i]}) ;;
    esac
  done
}

# The collection's keywords, as the clefs command lists them (after their
# count) for the collection the line names; the words are the whole line's.
_citations_outil_clefs() {
  setopt localoptions extendedglob
  local -a fichier clefs
  _citations_outil_fichier
  fichier=($reply)
  clefs=(${(f)"$(${(Q)citations_mots[1]} $fichier clefs 2>/dev/null)"})
  clefs=(${clefs#[[:space:]]#[0-9]## })
  compadd -a clefs
}

# A quotation's number: dernière, or after @ the references of the
# collection the line names, as afficher --refs shows them.
_citations_outil_numeros() {
  setopt localoptions extendedglob
  local -a fichier refs
  _citations_outil_fichier
  fichier=($reply)
  if [[ $PREFIX == @* ]]; then
    refs=(${(f)"$(${(Q)citations_mots[1]} $fichier afficher --refs 1-dernière 2>/dev/null)"})
    refs=(${${(M)refs:#[0-9]##/[0-9]## @*}##* })
    compadd -a refs
  else
    compadd dernière
  fi
}

)zsh";

std::string ScriptZsh() {
  std::string commandes, cas;
  for (const TCommandeOutil& commande : TableCommandes()) {
    commandes +=
        "    " +
        Apostrophes(std::string(commande.Nom) + ":" + std::string(commande.Formes[0].Aide)) + "\n";
    std::string noms(commande.Nom);
    for (std::string_view autre : commande.Autres) noms += "|" + std::string(autre);
    std::string specs;
    for (const TOption* option : OptionsCommunes()) specs += " " + OptionZsh(*option);
    for (const TOption* option : commande.Options) specs += " " + OptionZsh(*option);
    cas.append("        ").append(noms).append(") _arguments").append(specs);
    cas.append(OperandesZsh(commande.Operandes)).append(" ;;\n");
  }
  std::string communes;
  for (const TOption* option : OptionsCommunes()) communes += " " + OptionZsh(*option);
  std::string script =
      "#compdef citations-outil citations\n"
      "# Zsh completion for citations and citations-outil, written by\n"
      "# citations-outil --completion zsh from its command table.\n\n";
  script += AidesZsh;
  return script +
         "_citations_outil() {\n"
         "  local -a commandes citations_mots\n"
         "  citations_mots=($words)\n"
         "  commandes=(\n" +
         commandes +
         "  )\n"
         "  local curcontext=$curcontext state line\n"
         "  _arguments -C" +
         communes +
         " '(- *)'{-h,--aide,--help}'[l'\\''usage]' '(- *)--version[la version]' "
         "'1:commande:->commande' '*::argument:->argument'\n"
         "  case $state in\n"
         "    commande) _describe commande commandes ;;\n"
         "    argument)\n"
         "      case $line[1] in\n" +
         cas +
         "      esac ;;\n"
         "  esac\n"
         "}\n\n"
         "_citations() {\n"
         "  _arguments '(- *)'{-h,--aide,--help}'[l'\\''usage]' '(- *)--version[la version]'\n"
         "}\n\n"
         "case $service in\n"
         "  citations) _citations \"$@\" ;;\n"
         "  *) _citations_outil \"$@\" ;;\n"
         "esac\n";
}

// ---- fish ----

std::string OptionFish(const std::string& condition, const TOption& option) {
  std::string ligne = "complete -c citations-outil";
  if (!condition.empty()) ligne += " -n " + Apostrophes(condition);
  ligne += " -l " + std::string(option.Nom);
  if (option.Valeur == TValeur::Chemin) ligne += " -r -F";
  if (option.Valeur == TValeur::Choix) {
    ligne += " -x -a " + Apostrophes(Jointure(Choix(option), " "));
  } else if (option.Valeur == TValeur::Clef) {
    ligne += " -x -a '(__citations_outil_clefs)'";
  } else if (option.Valeur != TValeur::Aucune && option.Valeur != TValeur::Chemin) {
    ligne += " -x";
  }
  return ligne + " -d " + Apostrophes(option.Aide) + "\n";
}

std::string ScriptFish() {
  std::string texte =
      "# Fish completion for citations-outil, written by citations-outil --completion fish\n"
      "# from its command table.\n\n"
      "# The last --fichier option the line gives, as words to pass on.\n"
      "function __citations_outil_fichier\n"
      "    set -l mots (commandline -opc)\n"
      "    set -l fichier\n"
      "    for i in (seq 2 (count $mots))\n"
      "        if test \"$mots[$i]\" = --fichier; and set -q mots[(math $i + 1)]\n"
      "            set fichier --fichier $mots[(math $i + 1)]\n"
      "        else if string match -q -- '--fichier=*' $mots[$i]\n"
      "            set fichier $mots[$i]\n"
      "        end\n"
      "    end\n"
      "    for mot in $fichier\n"
      "        echo $mot\n"
      "    end\n"
      "end\n\n"
      "# The collection's keywords, as the clefs command lists them (after their\n"
      "# count) for the collection the line names.\n"
      "function __citations_outil_clefs\n"
      "    set -l mots (commandline -opc)\n"
      "    set -l fichier (__citations_outil_fichier)\n"
      "    command $mots[1] $fichier clefs 2>/dev/null | string replace -r '^\\s*\\d+ ' ''\n"
      "end\n\n"
      "# The references of the collection the line names, as afficher --refs shows them.\n"
      "function __citations_outil_refs\n"
      "    set -l mots (commandline -opc)\n"
      "    set -l fichier (__citations_outil_fichier)\n"
      "    command $mots[1] $fichier afficher --refs 1-dernière 2>/dev/null |\n"
      "        string replace -rf '^\\d+/\\d+ (@\\S+)$' '$1'\n"
      "end\n\n"
      "complete -c citations-outil -f\n"
      "complete -c citations-outil -s h -l aide -l help -d " +
      Apostrophes("l'usage") +
      "\ncomplete -c citations-outil -n __fish_use_subcommand -l version -d " +
      Apostrophes("la version") + "\n";
  for (const TOption* option : OptionsCommunes()) texte += OptionFish("", *option);
  for (const TCommandeOutil& commande : TableCommandes()) {
    texte += "complete -c citations-outil -n __fish_use_subcommand -a " +
             std::string(commande.Nom) + " -d " + Apostrophes(commande.Formes[0].Aide) + "\n";
    std::string noms(commande.Nom);
    for (std::string_view autre : commande.Autres) noms += " " + std::string(autre);
    const std::string condition = "__fish_seen_subcommand_from " + noms;
    for (const TOption* option : commande.Options) texte += OptionFish(condition, *option);
    if (commande.Operandes == TOperandes::Numeros) {
      texte += "complete -c citations-outil -n " + Apostrophes(condition) + " -a dernière\n";
      texte += "complete -c citations-outil -n " + Apostrophes(condition) +
               " -a '(__citations_outil_refs)'\n";
    } else if (commande.Operandes == TOperandes::Fichier ||
               commande.Operandes == TOperandes::Fichiers) {
      texte += "complete -c citations-outil -n " + Apostrophes(condition) + " -F\n";
    }
  }
  return texte +
         "\ncomplete -c citations -f\n"
         "complete -c citations -s h -l aide -l help -d " +
         Apostrophes("l'usage") + "\ncomplete -c citations -l version -d " +
         Apostrophes("la version") + "\n";
}

}  // namespace

std::optional<std::string> ScriptCompletion(std::string_view Shell) {
  if (Shell == "bash") return ScriptBash();
  if (Shell == "zsh") return ScriptZsh();
  if (Shell == "fish") return ScriptFish();
  return std::nullopt;
}
