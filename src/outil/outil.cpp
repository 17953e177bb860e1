/*
 * Turns parsed arguments into one outcome: a help, version or completion text, a usage error, or a
 * command run. Only the last goes on past the switch, where references are resolved before the
 * command receives the same arguments and output through its context.
 */
#include "outil/outil.hpp"

#include <string>

#include "outil/aide.hpp"
#include "outil/commandes/contexte.hpp"
#include "outil/commun/git.hpp"
#include "outil/commun/references.hpp"
#include "outil/completion.hpp"
#include "outil/table.hpp"

#ifndef CITATIONS_VERSION
// Must be a string literal, since the version line joins it to its neighbours at compile time.
#define CITATIONS_VERSION "0"
#endif

int ExecutionOutil(std::span<const std::string_view> Arguments, TSortie& Sortie) {
  TAnalyseArguments analyse = AnalyseArguments(Arguments);
  switch (analyse.Etat) {
    case TAnalyseArguments::Aide:
      AjoutOctets(Sortie,
                  analyse.Choisie != nullptr ? AideCommande(*analyse.Choisie) : TexteUsage());
      return StatutSucces;
    case TAnalyseArguments::Version:
      AjoutOctets(Sortie, "citations-outil " CITATIONS_VERSION "\n");
      return StatutSucces;
    case TAnalyseArguments::Completion:
      // Message carries the completion request here, not an error; without a script for it,
      // nothing is printed and the status is still success.
      AjoutOctets(Sortie, ScriptCompletion(analyse.Message).value_or(""));
      return StatutSucces;
    case TAnalyseArguments::Erreur:
      MessageUsage(analyse.Message,
                   analyse.Choisie != nullptr ? analyse.Choisie->Nom : std::string_view());
      return StatutUsage;
    case TAnalyseArguments::Commande:
      break;
  }
  // References become numbers before the command runs: it deals in numbers only.
  if (auto refus = ResolutionReferences(analyse.Arguments.Fichier, analyse.Arguments.Origine,
                                        analyse.Arguments.Plages)) {
    if (!refus->Usage) {
      MessageErreur(refus->Message);
      return StatutEchec;
    }
    MessageUsage(refus->Message, analyse.Choisie->Nom);
    return StatutUsage;
  }
  // Choisie is dereferenced untested from here on: the Commande state must come with a chosen
  // command.
  TContexte contexte{analyse.Arguments, Sortie, analyse.Choisie->Nom};
  const int statut = analyse.Choisie->Execution(contexte);
  if (statut != StatutUsage && analyse.Choisie->ReglagesGit) {
    if (auto avertissement = AvertissementReglagesGit(analyse.Arguments.Fichier)) {
      // Buffered output goes out first, so the warning follows the results; it leaves statut
      // unchanged.
      VidageSortie(Sortie);
      MessageErreur(*avertissement);
    }
  }
  FinProgression(Sortie.Progression);
  return statut;
}
