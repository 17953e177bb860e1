// verifier: the strict reading of the collection file, and its verdict:
// on standard output for a sound file, on standard error for any other.
#include <cstring>
#include <utility>
#include <vector>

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

class TVerification {
 public:
  TVerification(TContexte& contexte, const std::string& chemin)
      : contexte_(contexte), chemin_(chemin) {}

  // Each lot of the reading looked at whole once; its quotations one by one
  // only when the lot holds what one of them might be refused for.
  void Citation(TLectureRecueil& lecture, const TVueCitation& c) {
    if (lecture.NumeroLot != lot_) {
      lot_ = lecture.NumeroLot;
      const std::string_view textes = TextesDuLot(lecture);
      pourcent_ = std::memchr(textes.data(), '%', textes.size()) != nullptr;
      utf8_ = Utf8ValideDuLot(lecture);
    }
    if (pourcent_) {
      if (auto refus = RefusFormat(TFormat::Fortune, c)) Avertissement(c.Numero, "fortune", *refus);
    }
    // The JSON warnings go out by groups of texts of PaquetJson bytes in
    // all, after the fortune warnings of the same group.
    const std::size_t taille = c.Texte.size() + c.Opus.size() + c.Clefs.size() + 3;
    if (paquet_ + taille > PaquetJson) Paquet();
    paquet_ += taille;
    if (!utf8_) {
      if (auto refus = RefusFormat(TFormat::Json, c)) json_.emplace_back(c.Numero, *refus);
    }
  }

  void Fin() {
    Paquet();
    if (avertissements_ > AvertissementsDetailles) {
      contexte_.Avertissement(chemin_ + " : " + std::to_string(avertissements_) +
                              " avertissements en tout, " +
                              std::to_string(AvertissementsDetailles) + " ci-dessus");
    }
  }

 private:
  static constexpr std::size_t PaquetJson = std::size_t{1} << 18;

  void Paquet() {
    for (const auto& [numero, refus] : json_) Avertissement(numero, "json", refus);
    json_.clear();
    paquet_ = 0;
  }

  void Avertissement(std::int32_t numero, std::string_view format, const std::string& refus) {
    if (++avertissements_ > AvertissementsDetailles) return;
    contexte_.Avertissement(chemin_ + " : la citation " + std::to_string(numero) +
                            " ne peut pas s'exporter au format " + std::string(format) + " : " +
                            refus + " ; corrigez-la, ou exportez-la en csv ou en texte");
  }

  TContexte& contexte_;
  const std::string& chemin_;
  std::uint64_t lot_ = 0;
  bool pourcent_ = false, utf8_ = true;
  std::size_t paquet_ = 0;
  std::vector<std::pair<std::int32_t, std::string>> json_;
  std::int64_t avertissements_ = 0;
};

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
  TVerification verification(Contexte, chemin);
  TVueCitation c;
  while (CitationSuivante(lecture, c)) verification.Citation(lecture, c);
  verification.Fin();
  const TVerdict verdict = Verification(chemin, RapportRecueil(lecture));
  AjoutLigne(verdict.Sain ? Contexte.Sortie : erreurs, verdict.Ligne);
  VidageSortie(erreurs);
  return verdict.Sain ? StatutSucces : StatutEchec;
}
