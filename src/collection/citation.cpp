#include "collection/citation.hpp"

#include <cstring>

std::unique_ptr<TCitation> CreationCitation() {
  auto citation = std::make_unique<TCitation>();
  citation->Index = 1;
  return citation;
}

std::unique_ptr<TCitation> CreationCitation(std::string_view Texte, std::string_view Opus,
                                            std::uint16_t Page, std::string_view Clefs) {
  auto citation = CreationCitation();
  citation->Texte = CopieTexte(Texte);
  citation->Opus = CopieTexte(Opus);
  citation->Page = Page;
  citation->Clefs = CopieTexte(Clefs);
  return citation;
}

TTexte CopieTexte(std::string_view Octets) {
  const auto fin = Octets.find('\0');
  if (fin != std::string_view::npos) Octets = Octets.substr(0, fin);
  if (Octets.empty()) return nullptr;
  // new[] without value-initialisation: every byte is written just below.
  TTexte copie(new char[Octets.size() + 1]);
  std::memcpy(copie.get(), Octets.data(), Octets.size());
  copie[Octets.size()] = '\0';
  return copie;
}

std::string_view VueTexte(const TTexte& Texte) noexcept {
  return Texte ? std::string_view(Texte.get()) : std::string_view();
}

void AjoutElementListeChainee(std::unique_ptr<TCitation> Citation, PCitation& TeteListe,
                              PCitation& QueueListe) noexcept {
  PCitation noeud = Citation.release();
  if (TeteListe == nullptr) {
    TeteListe = noeud;  // keeps the Index 1 its creator gave it
  } else {
    QueueListe->PSuiv = noeud;
    noeud->PPrec = QueueListe;
    noeud->Index = QueueListe->Index + 1;
  }
  QueueListe = noeud;
}

void DesallocationCitations(PCitation& TeteListe, PCitation& QueueListe) noexcept {
  PCitation courant = TeteListe;
  while (courant != nullptr) {
    PCitation suivant = courant->PSuiv;
    delete courant;  // its TTexte members release the three texts
    courant = suivant;
  }
  TeteListe = nullptr;
  QueueListe = nullptr;
}
