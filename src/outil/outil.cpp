#include "outil/outil.hpp"

#include <unistd.h>

#include <string>

#include "console/systeme.hpp"
#include "outil/aide.hpp"
#include "outil/commun/contexte.hpp"
#include "outil/table.hpp"

#ifndef CITATIONS_VERSION
#define CITATIONS_VERSION "0"
#endif

namespace {

// The usage on standard error after a usage error, as one write.
void UsageErreur(std::string_view message) {
  std::string texte(PrefixeMessage);
  texte += message;
  texte += '\n';
  texte += TexteUsage();
  (void)EcritureComplete(STDERR_FILENO, texte);
}

}  // namespace

int ExecutionOutil(std::span<const std::string_view> Arguments, TSortie& Sortie) {
  const TAnalyseArguments analyse = AnalyseArguments(Arguments);
  switch (analyse.Etat) {
    case TAnalyseArguments::Aide:
      AjoutOctets(Sortie,
                  analyse.Choisie != nullptr ? AideCommande(*analyse.Choisie) : TexteUsage());
      return StatutSucces;
    case TAnalyseArguments::Version:
      AjoutOctets(Sortie, "citations-outil " CITATIONS_VERSION "\n");
      return StatutSucces;
    case TAnalyseArguments::Erreur:
      UsageErreur(analyse.Message);
      return StatutUsage;
    case TAnalyseArguments::Commande:
      break;
  }
  TContexte contexte{analyse.Arguments, Sortie};
  return analyse.Choisie->Execution(contexte);
}
