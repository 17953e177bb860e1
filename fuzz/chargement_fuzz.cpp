// Any bytes as a data file: the load ends in a well-formed list (indexes 1 to
// n, links consistent both ways, texts of 1 to 999 bytes or null) that the
// reader on its own agrees with, record for record; saving that list
// and loading it again gives the same list; and a sound file with nothing
// after its last record is saved back byte for byte.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/format_citations.hpp"
#include "storage/lecteur_citations.hpp"
#include "storage/sauvegarde.hpp"

namespace {

[[noreturn]] void Echec(const char* quoi) {
  std::fprintf(stderr, "%s\n", quoi);
  std::abort();
}

struct TCopie {
  std::string Texte, Opus, Clefs;
  std::uint16_t Page;
  bool operator==(const TCopie&) const = default;
};

void VerifieTexte(const TTexte& Texte) {
  if (!Texte) return;
  const std::size_t n = std::strlen(Texte.get());
  if (n == 0) Echec("an empty text is held as an allocated text instead of null");
  if (n > 999) Echec("a loaded text is longer than 999 bytes");
}

// Checks the list's shape and returns its contents in order.
std::vector<TCopie> Contenu(const TRecueil& Liste) {
  if ((Liste.TeteListe == nullptr) != (Liste.QueueListe == nullptr)) Echec("one list end is null");
  std::vector<TCopie> copie;
  PCitation precedente = nullptr;
  for (PCitation c = Liste.TeteListe; c != nullptr; c = c->PSuiv) {
    if (c->PPrec != precedente) Echec("PPrec does not lead back to the previous node");
    if (c->Index != static_cast<std::int32_t>(copie.size()) + 1) Echec("indexes are not 1 to n");
    VerifieTexte(c->Texte);
    VerifieTexte(c->Opus);
    VerifieTexte(c->Clefs);
    copie.push_back({std::string(VueTexte(c->Texte)), std::string(VueTexte(c->Opus)),
                     std::string(VueTexte(c->Clefs)), c->Page});
    precedente = c;
  }
  if (precedente != Liste.QueueListe) Echec("following PSuiv does not end at QueueListe");
  return copie;
}

std::string Encodage(const TRecueil& Liste) {
  std::string octets(TailleEncodage(Liste.TeteListe), '\0');
  TEtatEncodage e = DebutEncodage(Liste.TeteListe, Liste.QueueListe);
  std::size_t fait = 0;
  while (const std::size_t n =
             SuiteEncodage(e, std::span<char>(octets.data() + fait, octets.size() - fait)))
    fait += n;
  if (fait != octets.size()) Echec("the encoder gave another size than announced");
  return octets;
}

const std::string& CheminTemporaire() {
  static const std::string chemin = [] {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/chargement_fuzz-" +
           std::to_string(getpid()) + ".dat";
  }();
  return chemin;
}

void Ecriture(const std::string& Chemin, std::string_view Octets) {
  std::FILE* f = std::fopen(Chemin.c_str(), "wb");
  if (f == nullptr || std::fwrite(Octets.data(), 1, Octets.size(), f) != Octets.size())
    Echec("cannot write the temporary file");
  std::fclose(f);
}

std::string Lecture(const std::string& Chemin) {
  std::string octets;
  std::FILE* f = std::fopen(Chemin.c_str(), "rb");
  if (f == nullptr) Echec("cannot read the temporary file");
  char tampon[4096];
  while (const std::size_t n = std::fread(tampon, 1, sizeof tampon, f)) octets.append(tampon, n);
  std::fclose(f);
  return octets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view Octets(reinterpret_cast<const char*>(data), size);
  const std::string& chemin = CheminTemporaire();

  // Through the file, as the program loads it.
  Ecriture(chemin, Octets);
  TRecueil parFichier;
  const TRapportChargement rapport =
      ChargementCollection(chemin.c_str(), parFichier.TeteListe, parFichier.QueueListe);
  const std::vector<TCopie> lue = Contenu(parFichier);
  if (rapport.NbCharges != static_cast<std::int32_t>(lue.size()))
    Echec("the report counts other records than the list holds");
  if (rapport.Statut != TStatutChargement::Complet &&
      rapport.Statut != TStatutChargement::Endommage)
    Echec("a readable file is reported neither complete nor damaged");

  // The reader alone: the same records, each text up to its first NUL, and
  // the same outcome; a record never reaches past the file.
  {
    TLecteurCitations lecteur;
    if (OuvertureLecteur(chemin.c_str(), lecteur) != TOuvertureLecteur::Ouvert)
      Echec("the reader cannot open a readable file");
    std::vector<TCopie> parLecteur;
    TEnregistrementLu e;
    TLecture lecture;
    auto avantNul = [](std::string_view t) { return std::string(t.substr(0, t.find('\0'))); };
    while ((lecture = LectureSuivante(lecteur, e)) == TLecture::Enregistrement) {
      if (e.Position + 14 + e.Texte.size() + e.Opus.size() + e.Clefs.size() > size)
        Echec("a record reaches past the end of the file");
      parLecteur.push_back({avantNul(e.Texte), avantNul(e.Opus), avantNul(e.Clefs), e.Page});
    }
    if (parLecteur != lue) Echec("the reader gives other records than the load");
    if ((lecture == TLecture::Fin) != (rapport.Statut == TStatutChargement::Complet))
      Echec("the reader and the load disagree on a whole file");
    if (lecture == TLecture::Defaut &&
        (lecteur.OctetDefaut > size || lecteur.Defaut == TDefautFichier::Aucun))
      Echec("a damage without a cause or past the end");
  }

  if (lue.empty()) return 0;  // an empty list is never saved

  // Save, then load again.
  if (!SauvegardeCollection(chemin.c_str(), parFichier.TeteListe, parFichier.QueueListe).Reussi)
    Echec("saving a loaded list failed");
  const std::string sauvee = Lecture(chemin);
  if (sauvee != Encodage(parFichier)) Echec("the saved file is not the list's encoding");
  TRecueil relue;
  const TRapportChargement second =
      ChargementCollection(chemin.c_str(), relue.TeteListe, relue.QueueListe);
  if (second.Statut != TStatutChargement::Complet) Echec("a saved file does not load whole");
  if (Contenu(relue) != lue) Echec("save then load gives another list");

  // A sound file, all of it records and no text cut at a zero byte, comes back whole.
  bool textesEntiers = true;
  std::size_t octetsTextes = 0;
  for (const TCopie& c : lue) octetsTextes += c.Texte.size() + c.Opus.size() + c.Clefs.size();
  textesEntiers = 4 + 14 * lue.size() + octetsTextes == rapport.OctetsLus;
  if (rapport.Statut == TStatutChargement::Complet && rapport.OctetsLus == size && textesEntiers &&
      sauvee != Octets)
    Echec("a sound file without trailing bytes is not saved back byte for byte");
  std::remove((chemin + ".bak").c_str());
  return 0;
}
