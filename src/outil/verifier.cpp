// verifier: the strict reading of the collection file, and its verdict:
// on standard output for a sound file, on standard error for any other.
#include <simdjson.h>

#include <cstring>
#include <memory>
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

// The texts of many quotations end to end, each followed by a line end, so
// that one check of UTF-8 covers them all: with an ASCII byte between them,
// the whole is valid exactly when each one is.
struct TLotUtf8 {
  static constexpr std::size_t Taille = std::size_t{1} << 18;
  std::unique_ptr<char[]> Octets = std::make_unique<char[]>(Taille);
  std::size_t Rempli = 0;
  struct TPlace {
    std::int32_t Numero;
    std::uint32_t Debut[3];
    std::uint16_t Longueur[3];
  };
  std::vector<TPlace> Places;
};

class TVerification {
 public:
  TVerification(TContexte& contexte, const std::string& chemin)
      : contexte_(contexte), chemin_(chemin) {}

  void Citation(const TVueCitation& c) {
    if (auto refus = RefusFormat(TFormat::Fortune, c)) Avertissement(c.Numero, "fortune", *refus);
    const std::size_t taille = c.Texte.size() + c.Opus.size() + c.Clefs.size() + 3;
    if (lot_.Rempli + taille > TLotUtf8::Taille) Verification();
    TLotUtf8::TPlace place{c.Numero, {}, {}};
    const std::string_view champs[] = {c.Texte, c.Opus, c.Clefs};
    for (int k = 0; k < 3; ++k) {
      place.Debut[k] = static_cast<std::uint32_t>(lot_.Rempli);
      place.Longueur[k] = static_cast<std::uint16_t>(champs[k].size());
      std::memcpy(lot_.Octets.get() + lot_.Rempli, champs[k].data(), champs[k].size());
      lot_.Rempli += champs[k].size();
      lot_.Octets[lot_.Rempli++] = '\n';
    }
    lot_.Places.push_back(place);
  }

  // The quotations of the lot, looked at one by one only when the whole is not UTF-8.
  void Verification() {
    if (!simdjson::validate_utf8(lot_.Octets.get(), lot_.Rempli)) {
      for (const TLotUtf8::TPlace& p : lot_.Places) {
        const char* o = lot_.Octets.get();
        const TVueCitation c{p.Numero, std::string_view(o + p.Debut[0], p.Longueur[0]),
                             std::string_view(o + p.Debut[1], p.Longueur[1]),
                             std::string_view(o + p.Debut[2], p.Longueur[2]), 0};
        if (auto refus = RefusFormat(TFormat::Json, c)) Avertissement(c.Numero, "json", *refus);
      }
    }
    lot_.Rempli = 0;
    lot_.Places.clear();
  }

  void Fin() {
    Verification();
    if (avertissements_ > AvertissementsDetailles) {
      contexte_.Avertissement(chemin_ + " : " + std::to_string(avertissements_) +
                              " avertissements en tout, " +
                              std::to_string(AvertissementsDetailles) + " ci-dessus");
    }
  }

 private:
  void Avertissement(std::int32_t numero, std::string_view format, const std::string& refus) {
    if (++avertissements_ > AvertissementsDetailles) return;
    contexte_.Avertissement(chemin_ + " : la citation " + std::to_string(numero) +
                            " ne peut pas s'exporter au format " + std::string(format) + " : " +
                            refus + " ; corrigez-la, ou exportez-la en csv ou en texte");
  }

  TContexte& contexte_;
  const std::string& chemin_;
  TLotUtf8 lot_;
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
  while (CitationSuivante(lecture, c)) verification.Citation(c);
  verification.Fin();
  const TVerdict verdict = Verification(chemin, RapportRecueil(lecture));
  AjoutLigne(verdict.Sain ? Contexte.Sortie : erreurs, verdict.Ligne);
  VidageSortie(erreurs);
  return verdict.Sain ? StatutSucces : StatutEchec;
}
