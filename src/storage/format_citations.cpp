/*
 * Turns the linked list into the file's bytes as a resumable state machine. DebutEncodage points
 * the state at the count and the first node, then SuiteEncodage is called with buffer after buffer
 * until it returns 0. The state keeps a node pointer and a view of its text between calls, so the
 * list must stay unchanged meanwhile. TailleEncodage measures with the same VueTexte, so its total
 * matches what the stream gives.
 */
#include "storage/format_citations.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "storage/format_fichier.hpp"

namespace {

// The fields as they go out: the count, then those of each record in the
// order of the file (format_fichier.hpp).
enum : int {
  // SuiteEncodage moves on with ++Champ and TexteDuChamp compares by order, so these values must
  // follow the file's field order.
  ChampCompte = 0,
  TailleTexte = 1,
  OctetsTexte = 2,
  TailleOpus = 3,
  OctetsOpus = 4,
  ChampPage = 5,
  TailleClefs = 6,
  OctetsClefs = 7
};

void PetitBoutiste(std::uint32_t Valeur, unsigned char* Octets, std::size_t Largeur) noexcept {
  for (std::size_t i = 0; i < Largeur; ++i)
    Octets[i] = static_cast<unsigned char>(Valeur >> (8 * i));
}

TTexte& TexteDuChamp(TCitation& Citation, int Champ) noexcept {
  if (Champ <= OctetsTexte) return Citation.Texte;
  if (Champ <= OctetsOpus) return Citation.Opus;
  return Citation.Clefs;
}

}  // namespace

std::uint64_t TailleEncodage(PCitation TeteListe) noexcept {
  std::uint64_t taille = TailleCompte;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv)
    taille += TailleEnregistrement(VueTexte(c->Texte).size(), VueTexte(c->Opus).size(),
                                   VueTexte(c->Clefs).size());
  return taille;
}

TEtatEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept {
  TEtatEncodage etat;
  etat.Courante = TeteListe;
  etat.NbEnregistrements = QueueListe != nullptr ? QueueListe->Index : 0;
  return etat;
}

std::size_t SuiteEncodage(TEtatEncodage& Etat, std::span<char> Tampon) noexcept {
  std::size_t rempli = 0;
  unsigned char entier[TailleLongueur];
  while (rempli < Tampon.size()) {
    // The count goes out even for an empty list, which therefore takes 4 bytes.
    if (Etat.Champ != ChampCompte && Etat.Courante == nullptr) break;
    // The bytes of the current field, whole; Fait says how many are already out.
    std::string_view champ;
    if (Etat.Champ == ChampCompte) {
      PetitBoutiste(static_cast<std::uint32_t>(Etat.NbEnregistrements), entier, TailleCompte);
      champ = {reinterpret_cast<const char*>(entier), TailleCompte};
    } else if (Etat.Champ == ChampPage) {
      PetitBoutiste(Etat.Courante->Page, entier, TaillePage);
      champ = {reinterpret_cast<const char*>(entier), TaillePage};
    } else {
      if (Etat.Champ == TailleTexte || Etat.Champ == TailleOpus || Etat.Champ == TailleClefs) {
        // Measured once, for its length and then for its bytes.
        Etat.Texte = VueTexte(TexteDuChamp(*Etat.Courante, Etat.Champ));
        PetitBoutiste(static_cast<std::uint32_t>(Etat.Texte.size()), entier, TailleLongueur);
        champ = {reinterpret_cast<const char*>(entier), TailleLongueur};
      } else {
        champ = Etat.Texte;
      }
    }
    // With a 10-byte buffer and a first Texte of 5 bytes, the count and the length take 8 bytes
    // and 2 bytes of Texte follow. Fait stays at 2, and the next call resumes at the third byte.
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
