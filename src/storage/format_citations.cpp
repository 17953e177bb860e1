#include "storage/format_citations.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Field numbers within a record, in the order of the file.
enum : int {
  ChampCompte = 0,
  TailleTexte = 1,
  OctetsTexte = 2,
  TailleOpus = 3,
  OctetsOpus = 4,
  ChampPage = 5,
  TailleClefs = 6,
  OctetsClefs = 7
};

void PetitBoutiste(std::uint32_t Valeur, unsigned char* Octets, int Largeur) noexcept {
  for (int i = 0; i < Largeur; ++i) Octets[i] = static_cast<unsigned char>(Valeur >> (8 * i));
}

std::uint32_t LecturePetitBoutiste(const unsigned char* Octets, int Largeur) noexcept {
  std::uint32_t valeur = 0;
  for (int i = 0; i < Largeur; ++i) valeur |= std::uint32_t{Octets[i]} << (8 * i);
  return valeur;
}

TTexte& TexteDuChamp(TCitation& Citation, int Champ) noexcept {
  if (Champ <= OctetsTexte) return Citation.Texte;
  if (Champ <= OctetsOpus) return Citation.Opus;
  return Citation.Clefs;
}

}  // namespace

std::uint64_t TailleEncodage(PCitation TeteListe) noexcept {
  std::uint64_t taille = 4;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv)
    taille += 14 + VueTexte(c->Texte).size() + VueTexte(c->Opus).size() + VueTexte(c->Clefs).size();
  return taille;
}

TEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept {
  TEncodage etat;
  etat.Courante = TeteListe;
  etat.NbEnregistrements = QueueListe != nullptr ? QueueListe->Index : 0;
  return etat;
}

std::size_t SuiteEncodage(TEncodage& Etat, std::span<char> Tampon) noexcept {
  std::size_t rempli = 0;
  unsigned char entier[4];
  while (rempli < Tampon.size()) {
    if (Etat.Champ != ChampCompte && Etat.Courante == nullptr) break;
    // The bytes of the current field, whole; Fait says how many are already out.
    std::string_view champ;
    if (Etat.Champ == ChampCompte) {
      PetitBoutiste(static_cast<std::uint32_t>(Etat.NbEnregistrements), entier, 4);
      champ = {reinterpret_cast<const char*>(entier), 4};
    } else if (Etat.Champ == ChampPage) {
      PetitBoutiste(Etat.Courante->Page, entier, 2);
      champ = {reinterpret_cast<const char*>(entier), 2};
    } else {
      if (Etat.Champ == TailleTexte || Etat.Champ == TailleOpus || Etat.Champ == TailleClefs) {
        // Measured once, for its length and then for its bytes.
        Etat.Texte = VueTexte(TexteDuChamp(*Etat.Courante, Etat.Champ));
        PetitBoutiste(static_cast<std::uint32_t>(Etat.Texte.size()), entier, 4);
        champ = {reinterpret_cast<const char*>(entier), 4};
      } else {
        champ = Etat.Texte;
      }
    }
    const std::size_t n = std::min(champ.size() - Etat.Fait, Tampon.size() - rempli);
    if (n > 0) std::memcpy(Tampon.data() + rempli, champ.data() + Etat.Fait, n);  // null when empty
    rempli += n;
    Etat.Fait += n;
    if (Etat.Fait < champ.size()) break;  // the buffer is full
    Etat.Fait = 0;
    if (Etat.Champ == OctetsClefs) {
      Etat.Champ = TailleTexte;
      Etat.Courante = Etat.Courante->PSuiv;
    } else {
      ++Etat.Champ;
    }
  }
  return rempli;
}

std::size_t SuiteDecodage(TDecodage& Etat, std::span<const char> Octets, PCitation& TeteListe,
                          PCitation& QueueListe) {
  std::size_t lu = 0;
  while (Etat.Etape == TEtapeDecodage::EnCours) {
    const bool texte =
        Etat.Champ == OctetsTexte || Etat.Champ == OctetsOpus || Etat.Champ == OctetsClefs;
    bool copie = false;
    if (texte && Etat.Recu == 0 && Octets.size() - lu >= Etat.Attendu) {
      // The whole text is at hand: copied once, straight from the caller's bytes.
      TexteDuChamp(*Etat.Courante, Etat.Champ) =
          CopieTexte(std::string_view(Octets.data() + lu, Etat.Attendu));
      lu += Etat.Attendu;
      Etat.Position += Etat.Attendu;
      Etat.Recu = Etat.Attendu;
      copie = true;
    } else if (Etat.Recu < Etat.Attendu) {  // a field of length 0 needs no bytes
      if (lu == Octets.size()) break;
      const std::size_t n = std::min<std::size_t>(Etat.Attendu - Etat.Recu, Octets.size() - lu);
      void* cible = texte ? static_cast<void*>(Etat.Texte.data() + Etat.Recu)
                          : static_cast<void*>(Etat.Entier.data() + Etat.Recu);
      std::memcpy(cible, Octets.data() + lu, n);
      lu += n;
      Etat.Recu += static_cast<std::uint32_t>(n);
      Etat.Position += n;
      if (Etat.Recu < Etat.Attendu) break;
    }

    // The current field is whole.
    int suivant = Etat.Champ + 1;
    std::uint32_t attendu = 4;
    switch (Etat.Champ) {
      case ChampCompte:
        Etat.NbEnregistrements =
            static_cast<std::int32_t>(LecturePetitBoutiste(Etat.Entier.data(), 4));
        break;
      case TailleTexte:
      case TailleOpus:
      case TailleClefs: {
        const auto taille = static_cast<std::int32_t>(LecturePetitBoutiste(Etat.Entier.data(), 4));
        if (taille < 0 || taille > TailleTexteMax) {
          Etat.Etape = TEtapeDecodage::HorsLimites;
          continue;
        }
        attendu = static_cast<std::uint32_t>(taille);
        break;
      }
      case OctetsTexte:
      case OctetsOpus:
      case OctetsClefs:
        if (!copie) {  // gathered piece by piece in the working buffer
          TexteDuChamp(*Etat.Courante, Etat.Champ) =
              CopieTexte(std::string_view(Etat.Texte.data(), Etat.Recu));
        }
        attendu = Etat.Champ == OctetsOpus ? 2 : 4;
        break;
      case ChampPage:
        Etat.Courante->Page =
            static_cast<std::uint16_t>(LecturePetitBoutiste(Etat.Entier.data(), 2));
        break;
    }
    if (Etat.Champ == OctetsClefs) {
      AjoutElementListeChainee(std::move(Etat.Courante), TeteListe, QueueListe);
      ++Etat.NbLus;
      suivant = TailleTexte;
    }
    if (suivant == TailleTexte) {
      // Allocated only when a record begins, never from the count.
      if (Etat.NbLus >= Etat.NbEnregistrements) {
        Etat.Etape = TEtapeDecodage::Complet;
        continue;
      }
      Etat.Courante = CreationCitation();
    }
    Etat.Champ = suivant;
    Etat.Attendu = attendu;
    Etat.Recu = 0;
    Etat.DebutChamp = Etat.Position;
  }
  return lu;
}
