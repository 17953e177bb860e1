#include "outil/outil.hpp"

#include <unistd.h>

#include <string>

#include "base/systeme.hpp"
#include "outil/commandes.hpp"
#include "outil/contexte.hpp"

#ifndef CITATIONS_VERSION
#define CITATIONS_VERSION "0"
#endif

void MessageErreur(std::string_view Message) noexcept {
  // One write, so that a line never mixes with another process's output.
  char ligne[4096];
  std::size_t n = 0;
  for (std::string_view partie : {PrefixeMessage, Message, std::string_view("\n")}) {
    for (char c : partie) {
      if (n == sizeof ligne) {
        (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
        n = 0;
      }
      ligne[n++] = c;
    }
  }
  (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
}

namespace {

struct TExecutionCommande {
  TCommande Commande;
  int (*Execution)(TContexte&);
};

// One entry per command.
constexpr TExecutionCommande ExecutionsCommandes[] = {
    {TCommande::Chercher, Chercher},   {TCommande::Hasard, Hasard},
    {TCommande::Exporter, Exporter},   {TCommande::Importer, Importer},
    {TCommande::Clefs, Clefs},         {TCommande::Verifier, Verifier},
    {TCommande::Ajouter, Ajouter},     {TCommande::Afficher, Afficher},
    {TCommande::Modifier, Modifier},   {TCommande::Supprimer, Supprimer},
    {TCommande::Doublons, Doublons},   {TCommande::Fusionner, Fusionner},
    {TCommande::ConfigGit, ConfigGit},
};

// The usage on standard error after a usage error, as one write.
void UsageErreur(std::string_view message) {
  std::string texte(PrefixeMessage);
  texte += message;
  texte += '\n';
  texte += TexteUsage;
  (void)EcritureComplete(STDERR_FILENO, texte);
}

}  // namespace

int ExecutionOutil(std::span<const std::string_view> Arguments, TSortie& Sortie) {
  const TAnalyseArguments analyse = AnalyseArguments(Arguments);
  switch (analyse.Etat) {
    case TAnalyseArguments::Aide:
      AjoutOctets(Sortie, TexteUsage);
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
  for (const TExecutionCommande& commande : ExecutionsCommandes) {
    if (commande.Commande == analyse.Arguments.Commande) return commande.Execution(contexte);
  }
  return contexte.Echec("commande sans exécution");
}
