#include "outil/outil.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "outil/arguments.hpp"
#include "outil/exportation.hpp"
#include "outil/hasard.hpp"
#include "outil/importer.hpp"
#include "outil/pliage.hpp"
#include "outil/recueil.hpp"
#include "outil/verification.hpp"

namespace {

constexpr std::string_view Prefixe = "citations-outil: ";

#ifndef CITATIONS_VERSION
#define CITATIONS_VERSION "0"
#endif

struct TContexte {
  const TArguments& Arguments;
  std::string& Sortie;
  std::string& Erreurs;

  int Echec(std::string_view message) {
    Erreurs += Prefixe;
    Erreurs += message;
    Erreurs += '\n';
    return StatutEchec;
  }
};

std::string Guillemets(std::string_view texte) {
  return "\xC2\xAB " + std::string(texte) + " \xC2\xBB";
}

// Loads the collection for a command; a message when the file cannot serve.
std::optional<std::string> MessageChargement(const std::string& chemin,
                                             const TRapportChargement& rapport, bool absentPermis) {
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent) {
    if (absentPermis) return std::nullopt;
    return DescriptionChargement(chemin, rapport);
  }
  return DescriptionChargement(chemin, rapport) + " ; rien n'a \xC3\xA9t\xC3\xA9 fait";
}

std::optional<std::string> ChargementStrict(const std::string& chemin, TRecueil& recueil,
                                            bool absentPermis) {
  return MessageChargement(chemin, ChargementRecueil(chemin, recueil), absentPermis);
}

int Chercher(TContexte& contexte) {
  TRecueil recueil;
  if (auto message = ChargementStrict(contexte.Arguments.Fichier, recueil, false)) {
    return contexte.Echec(*message);
  }
  std::vector<std::string> mots;
  for (const std::string& mot : contexte.Arguments.Mots) mots.push_back(PliageTexte(mot));
  const std::string total = std::to_string(recueil.Nombre());
  bool trouve = false;
  for (PCitation c = recueil.TeteListe; c != nullptr; c = c->PSuiv) {
    const std::string champs[] = {PliageTexte(VueTexte(c->Texte)), PliageTexte(VueTexte(c->Opus)),
                                  PliageTexte(VueTexte(c->Clefs))};
    bool tous = true;
    for (const std::string& mot : mots) {
      bool present = false;
      for (const std::string& champ : champs)
        present = present || champ.find(mot) != std::string::npos;
      tous = tous && present;
    }
    if (!tous) continue;
    if (trouve) contexte.Sortie += '\n';
    trouve = true;
    contexte.Sortie += std::to_string(c->Index) + "/" + total + "\n";
    AjoutFormeAffichage(*c, contexte.Sortie);
  }
  if (!trouve) return contexte.Echec("aucune citation ne contient tous ces mots");
  return StatutSucces;
}

int Hasard(TContexte& contexte) {
  TRecueil recueil;
  if (auto message = ChargementStrict(contexte.Arguments.Fichier, recueil, false)) {
    return contexte.Echec(*message);
  }
  const std::string clef = PliageTexte(contexte.Arguments.Clef);
  std::vector<PCitation> candidates;
  for (PCitation c = recueil.TeteListe; c != nullptr; c = c->PSuiv) {
    if (clef.empty() || ContientMot(VueTexte(c->Clefs), clef)) candidates.push_back(c);
  }
  if (candidates.empty()) {
    if (clef.empty()) return contexte.Echec("le recueil est vide");
    return contexte.Echec("aucune citation n'a la clef " + Guillemets(contexte.Arguments.Clef));
  }
  AjoutFormeAffichage(*candidates[ChoixHasard(candidates.size())], contexte.Sortie);
  return StatutSucces;
}

int Exporter(TContexte& contexte) {
  TRecueil recueil;
  if (auto message = ChargementStrict(contexte.Arguments.Fichier, recueil, false)) {
    return contexte.Echec(*message);
  }
  std::optional<TRefusExport> refus;
  switch (contexte.Arguments.Format) {
    case TFormat::Texte:
      refus = ExportationTexte(recueil.TeteListe, contexte.Sortie);
      break;
    case TFormat::Fortune:
      refus = ExportationFortune(recueil.TeteListe, contexte.Sortie);
      break;
    case TFormat::Csv:
      refus = ExportationCsv(recueil.TeteListe, contexte.Sortie);
      break;
    case TFormat::Json:
      refus = ExportationJson(recueil.TeteListe, contexte.Sortie);
      break;
    case TFormat::Aucun:
      break;
  }
  if (refus) {
    return contexte.Echec("la citation " + std::to_string(refus->Index) +
                          " est refus\xC3\xA9"
                          "e : " +
                          refus->Raison + " ; rien n'a \xC3\xA9t\xC3\xA9 export\xC3\xA9");
  }
  return StatutSucces;
}

int Importer(TContexte& contexte) {
  const TArguments& arguments = contexte.Arguments;
  TOptionsImporter options;
  options.Fichier = arguments.Fichier;
  options.Source = arguments.FichierImport;
  options.Lecture = arguments.Import;
  options.IgnorerInvalides = arguments.IgnorerInvalides;
  options.GarderDoublons = arguments.GarderDoublons;
  options.Essai = arguments.Essai;
  return Importation(options, contexte.Sortie, contexte.Erreurs);
}

int Verifier(TContexte& contexte) {
  TRecueil recueil;
  const TVerdict verdict = Verification(contexte.Arguments.Fichier,
                                        ChargementRecueil(contexte.Arguments.Fichier, recueil));
  contexte.Sortie += verdict.Ligne;
  contexte.Sortie += '\n';
  return verdict.Sain ? StatutSucces : StatutEchec;
}

}  // namespace

int ExecutionOutil(std::span<const std::string_view> Arguments, std::string& Sortie,
                   std::string& Erreurs) {
  const TAnalyseArguments analyse = AnalyseArguments(Arguments);
  switch (analyse.Etat) {
    case TAnalyseArguments::Aide:
      Sortie += TexteUsage;
      return StatutSucces;
    case TAnalyseArguments::Version:
      Sortie += "citations-outil " CITATIONS_VERSION "\n";
      return StatutSucces;
    case TAnalyseArguments::Erreur:
      Erreurs += Prefixe;
      Erreurs += analyse.Message;
      Erreurs += '\n';
      Erreurs += TexteUsage;
      return StatutUsage;
    case TAnalyseArguments::Commande:
      break;
  }
  TContexte contexte{analyse.Arguments, Sortie, Erreurs};
  switch (analyse.Arguments.Commande) {
    case TCommande::Chercher:
      return Chercher(contexte);
    case TCommande::Hasard:
      return Hasard(contexte);
    case TCommande::Exporter:
      return Exporter(contexte);
    case TCommande::Importer:
      return Importer(contexte);
    case TCommande::Verifier:
      return Verifier(contexte);
  }
  return StatutEchec;
}
