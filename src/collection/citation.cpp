#include "collection/citation.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

// A block: this header, then groups of nodes, each group followed by the
// texts of its nodes, everything in list order: a walk along the list (the
// release, the save) reads memory forwards, the nodes a run at a time.
struct TBlocCitations {
  std::size_t Vivants = 0;    // nodes not yet deleted, plus one while the maker fills it
  std::size_t Taille = 0;     // bytes, header included
  std::size_t Suite = 0;      // where the next group or text goes, from the block's start
  std::size_t Noeud = 0;      // the next node of the current group
  std::size_t FinGroupe = 0;  // the end of the current group
  std::size_t Peuple = 0;  // bytes from the start whose pages are in (or left to come as written)
};

namespace {

// The first blocks of a load are sized from its file, each up to this size,
// so that one which cannot be had leaves the quotations before it loaded.
constexpr std::uint64_t TailleBlocMax = std::uint64_t{64} << 20;
// Past what was foreseen (or without it), blocks of this size.
constexpr std::size_t TailleBlocPetit = std::size_t{64} << 10;
// Nodes laid side by side before their texts.
constexpr std::size_t NoeudsParGroupe = 64;
// Pages brought in at a time ahead of the filling: few calls, and pages
// still in the cache when they are written.
constexpr std::size_t TaillePeuplement = std::size_t{4} << 20;

// What a quotation's texts take in a block: the mark before the first one,
// and each text that is not empty with its NUL (which is the mark before the
// next one).
std::size_t EmpriseTextes(const std::array<std::string_view, 3>& Textes) noexcept {
  std::size_t taille = 1;
  for (const std::string_view t : Textes)
    if (!t.empty()) taille += t.size() + 1;
  return taille;
}

// The most a record of the data file may take in a block beyond its own
// bytes in the file (its lengths and page are not kept).
constexpr std::uint64_t SurcoutEnregistrement = sizeof(TCitation) + 4 - OctetsFixesEnregistrement;

// The most the largest quotation takes, its group's alignment included.
constexpr std::size_t EmpriseMax = sizeof(TCitation) + 4 + 3 * TailleTexteMax + alignof(TCitation);

std::string_view JusquAuNul(std::string_view Octets) noexcept {
  const auto fin = Octets.find('\0');
  return fin == std::string_view::npos ? Octets : Octets.substr(0, fin);
}

void LacheBloc(TBlocCitations* Bloc) noexcept {
  if (Bloc == nullptr || --Bloc->Vivants != 0) return;
  Bloc->~TBlocCitations();
  ::operator delete(Bloc);
}

// A block with room for at least Besoin bytes becomes the maker's; the one
// it filled goes with its last node. Throws std::bad_alloc, the maker then
// as it was.
void NouveauBloc(TFabriqueCitations& Fabrique, std::size_t Besoin) {
  std::uint64_t taille =
      Fabrique.Prevu > 0 ? std::min(Fabrique.Prevu, TailleBlocMax) : std::uint64_t{TailleBlocPetit};
  taille = std::max<std::uint64_t>(taille, sizeof(TBlocCitations) + std::max(Besoin, EmpriseMax));
  void* memoire = ::operator new(static_cast<std::size_t>(taille));
  auto* bloc = ::new (memoire) TBlocCitations;
  bloc->Vivants = 1;
  bloc->Taille = static_cast<std::size_t>(taille);
  bloc->Suite = bloc->Noeud = bloc->FinGroupe = sizeof(TBlocCitations);
  bloc->Peuple = Fabrique.Peuplement != nullptr ? sizeof(TBlocCitations) : bloc->Taille;
  Fabrique.Prevu -= std::min(Fabrique.Prevu, taille);
  LacheBloc(Fabrique.Bloc);
  Fabrique.Bloc = bloc;
}

// Room in the block for one more node and Emprise bytes of its texts, a new
// group begun when the current one is full; false when the block has none.
bool Place(TBlocCitations& Bloc, std::size_t Emprise) noexcept {
  if (Bloc.Noeud == Bloc.FinGroupe) {
    const std::size_t debut = (Bloc.Suite + alignof(TCitation) - 1) & ~(alignof(TCitation) - 1);
    if (debut > Bloc.Taille || Bloc.Taille - debut < sizeof(TCitation) + Emprise) return false;
    const std::size_t noeuds =
        std::min(NoeudsParGroupe, (Bloc.Taille - debut - Emprise) / sizeof(TCitation));
    Bloc.Noeud = debut;
    Bloc.FinGroupe = Bloc.Suite = debut + noeuds * sizeof(TCitation);
  }
  return Bloc.Taille - Bloc.Suite >= Emprise;
}

// The block's pages up to a batch past Suite brought in at once. Only whole
// pages inside the block: those it shares with its neighbours come as written.
// The last block foreseen is rarely filled (an empty text takes a byte less
// than foreseen) and small blocks are few: their last batch, or all of them,
// come as written, so that no page is brought in for nothing.
void PeuplementSuite(TFabriqueCitations& Fabrique, TBlocCitations& Bloc) noexcept {
  const std::size_t limite =
      Fabrique.Prevu > 0 ? Bloc.Taille : Bloc.Taille - std::min(Bloc.Taille, TaillePeuplement);
  const std::size_t fin = std::min(limite, Bloc.Suite + TaillePeuplement);
  if (fin <= Bloc.Peuple) {
    Bloc.Peuple = Bloc.Taille;
    return;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  char* const debut = reinterpret_cast<char*>(&Bloc);
  const auto adresse = reinterpret_cast<std::uintptr_t>(debut);
  // From the first page boundary at or after Peuple to the last one at or before fin.
  const std::size_t de = Bloc.Peuple + (page - (adresse + Bloc.Peuple) % page) % page;
  const std::size_t a = fin - (adresse + fin) % page;
  Bloc.Peuple = fin;
  if (a <= de) return;
  if (!Fabrique.Peuplement(debut + de, a - de)) {
    Fabrique.Peuplement = nullptr;  // not asked again: the pages come as they are written
    Bloc.Peuple = Bloc.Taille;
  }
}

// A new node laid in the maker's block with copies of the texts, which hold no NUL.
std::unique_ptr<TCitation> Pose(TFabriqueCitations& Fabrique,
                                const std::array<std::string_view, 3>& Textes, std::uint16_t Page) {
  const std::size_t emprise = EmpriseTextes(Textes);
  if (Fabrique.Bloc == nullptr || !Place(*Fabrique.Bloc, emprise)) {
    NouveauBloc(Fabrique, sizeof(TCitation) + emprise);
    (void)Place(*Fabrique.Bloc, emprise);  // a new block has room for the largest quotation
  }
  TBlocCitations* bloc = Fabrique.Bloc;
  char* debut = reinterpret_cast<char*>(bloc);
  if (bloc->Suite + emprise > bloc->Peuple) PeuplementSuite(Fabrique, *bloc);
  auto* citation = ::new (debut + bloc->Noeud) TCitation;
  citation->Index = 1;
  citation->RetraitBloc = static_cast<std::uint32_t>(bloc->Noeud);
  citation->Page = Page;
  bloc->Noeud += sizeof(TCitation);
  char* p = debut + bloc->Suite;
  bloc->Suite += emprise;
  *p++ = '\0';  // the mark of a text of a block, before the first one
  const std::array<TTexte*, 3> champs = {&citation->Texte, &citation->Opus, &citation->Clefs};
  for (std::size_t i = 0; i < champs.size(); ++i) {
    if (Textes[i].empty()) continue;
    std::memcpy(p, Textes[i].data(), Textes[i].size());
    p[Textes[i].size()] = '\0';
    champs[i]->reset(p);
    p += Textes[i].size() + 1;
  }
  ++bloc->Vivants;
  return std::unique_ptr<TCitation>(citation);
}

// How far ahead of a walk, in nodes, the memory of the nodes is asked for.
constexpr std::size_t NoeudsAnnonces = 24;

// The nodes of a block lie side by side in list order, long out of the cache
// when the list is walked through: those a few places ahead are asked for
// now, so that the walk does not wait on memory at each node.
void AnnonceSuivants(const TCitation& Citation) noexcept {
  if (Citation.RetraitBloc == 0) return;
  const char* debut = reinterpret_cast<const char*>(&Citation) - Citation.RetraitBloc;
  const std::size_t loin = Citation.RetraitBloc + NoeudsAnnonces * sizeof(TCitation);
  if (loin < reinterpret_cast<const TBlocCitations*>(debut)->Taille)
    __builtin_prefetch(debut + loin);
}

}  // namespace

bool PeuplementPages(void* Debut, std::size_t Taille) noexcept {
#ifdef MADV_POPULATE_WRITE
  return madvise(Debut, Taille, MADV_POPULATE_WRITE) == 0;
#else
  (void)Debut;
  (void)Taille;
  return false;
#endif
}

void TLiberationTexte::operator()(char* Texte) const noexcept {
  // The byte before a text says whose it is: not zero, its own allocation,
  // which starts there; zero, a block of quotations, freed with the block.
  char* propre = Texte - 1;
  if (*propre != 0) delete[] propre;
}

void TCitation::operator delete(TCitation* Citation, std::destroying_delete_t) noexcept {
  if (Citation->RetraitBloc == 0) {
    Citation->~TCitation();
    ::operator delete(Citation);
    return;
  }
  auto* debut = reinterpret_cast<char*>(Citation) - Citation->RetraitBloc;
  auto* bloc = reinterpret_cast<TBlocCitations*>(debut);
  // Texts still where the block laid them go with it: their bytes need not
  // be read to know it (a text put in later is one of its own).
  const std::less<const char*> avant;
  for (TTexte* texte : {&Citation->Texte, &Citation->Opus, &Citation->Clefs}) {
    const char* t = texte->get();
    if (t != nullptr && !avant(t, debut) && avant(t, debut + bloc->Taille)) (void)texte->release();
  }
  Citation->~TCitation();
  LacheBloc(bloc);
}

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
  Octets = JusquAuNul(Octets);
  if (Octets.empty()) return nullptr;
  // new[] without value-initialisation: every byte is written just below.
  char* copie = new char[Octets.size() + 2];
  copie[0] = 1;  // a text of its own
  std::memcpy(copie + 1, Octets.data(), Octets.size());
  copie[Octets.size() + 1] = '\0';
  return TTexte(copie + 1);
}

TFabriqueCitations::~TFabriqueCitations() {
  LacheBloc(Bloc);
}

void PrevisionFabrique(TFabriqueCitations& Fabrique, std::uint64_t Octets,
                       std::int64_t Nombre) noexcept {
  // No more records than the file has room for, whatever it announces.
  const auto nombre = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(Nombre, 0,
                               static_cast<std::int64_t>(std::min<std::uint64_t>(
                                   Octets / OctetsFixesEnregistrement, INT64_MAX))));
  // Each group of nodes may be aligned, and the last one not filled.
  Fabrique.Prevu = Octets + nombre * SurcoutEnregistrement +
                   (nombre / NoeudsParGroupe + 1) * alignof(TCitation) +
                   NoeudsParGroupe * sizeof(TCitation) + sizeof(TBlocCitations);
}

std::unique_ptr<TCitation> CreationCitation(TFabriqueCitations& Fabrique, std::string_view Texte,
                                            std::string_view Opus, std::uint16_t Page,
                                            std::string_view Clefs) {
  return Pose(Fabrique, {JusquAuNul(Texte), JusquAuNul(Opus), JusquAuNul(Clefs)}, Page);
}

std::unique_ptr<TCitation> CreationCitationSansNul(TFabriqueCitations& Fabrique,
                                                   std::string_view Texte, std::string_view Opus,
                                                   std::uint16_t Page, std::string_view Clefs) {
  return Pose(Fabrique, {Texte, Opus, Clefs}, Page);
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
    AnnonceSuivants(*courant);
    PCitation suivant = courant->PSuiv;
    delete courant;  // its texts with it, and its block with the block's last node
    courant = suivant;
  }
  TeteListe = nullptr;
  QueueListe = nullptr;
}
