// verifier: the strict reading of the collection file, and its verdict:
// on standard output for a sound file, on standard error for any other.
#include "outil/commandes.hpp"
#include "outil/exportation.hpp"
#include "outil/recueil.hpp"
#include "outil/verification.hpp"

namespace {

// Beyond these, only their number: a file of many such quotations says so in one line.
constexpr std::int64_t AvertissementsDetailles = 20;

void AjoutLigne(TSortie& sortie, std::string_view ligne) {
  AjoutOctets(sortie, ligne);
  AjoutOctet(sortie, '\n');
}

}  // namespace

int Verifier(TContexte& Contexte) {
  const std::string& chemin = Contexte.Arguments.Fichier;
  TLectureRecueil lecture;
  TSortie erreurs = OuvertureSortie(2);
  if (OuvertureRecueil(chemin, lecture)) {
    AjoutLigne(erreurs, Verification(chemin, lecture.Ouverture).Ligne);
    VidageSortie(erreurs);
    return StatutEchec;
  }
  // Quotations some export cannot carry: not damage, but worth knowing.
  std::int64_t avertissements = 0;
  TVueCitation c;
  while (CitationSuivante(lecture, c)) {
    for (TFormat format : {TFormat::Json, TFormat::Fortune}) {
      auto refus = RefusFormat(format, c);
      if (!refus) continue;
      if (++avertissements <= AvertissementsDetailles) {
        Contexte.Avertissement(chemin + " : la citation " + std::to_string(c.Numero) +
                               " ne peut pas s'exporter au format " +
                               (format == TFormat::Json ? "json" : "fortune") + " : " + *refus +
                               " ; corrigez-la, ou exportez-la en csv ou en texte");
      }
    }
  }
  if (avertissements > AvertissementsDetailles) {
    Contexte.Avertissement(chemin + " : " + std::to_string(avertissements) +
                           " avertissements en tout, " + std::to_string(AvertissementsDetailles) +
                           " ci-dessus");
  }
  const TVerdict verdict = Verification(chemin, RapportRecueil(lecture));
  AjoutLigne(verdict.Sain ? Contexte.Sortie : erreurs, verdict.Ligne);
  VidageSortie(erreurs);
  return verdict.Sain ? StatutSucces : StatutEchec;
}
