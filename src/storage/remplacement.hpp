// The routes of a write of the collection file, chosen in one place
// (EcritureCollection); their order and what a cut leaves: sauvegarde.hpp,
// step 6.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/flux_edition.hpp"
#include "storage/format_citations.hpp"
#include "storage/journal.hpp"
#include "storage/noms_fichiers.hpp"

enum class TRouteEcriture {
  Remplacement,       // a new file exchanged with the old name
  SurPlaceLiens,      // through the file, under its journal: it has other hard links
  SurPlaceDossier,    // through the file: its directory takes no new file
  SurPlaceAttributs,  // through the file: a new file could not take its owner or attributes
  Illisible,          // a file the user cannot read: kept by a hard link, then replaced
  AjoutFin,           // only the new records after the old ones, then the count
};

// A new file beside the name it will replace, under the fixed name
// NomTemporaire gives (the caller's lock makes it ours); destroyed before it
// is exchanged in, it goes.
struct TRemplacant {
  TDescripteur Dossier;
  TDescripteur Fichier;
  std::string CheminDossier;  // for messages
  std::string Cible;          // the name to replace, within Dossier
  std::string NomTemporaire;  // while it has one
  TRemplacant() = default;
  TRemplacant(const TRemplacant&) = delete;
  TRemplacant& operator=(const TRemplacant&) = delete;
  ~TRemplacant();
};
// A new file beside Chemin, with Ancien's permission bits and, where the
// process may, its owner and group (0666 under the umask without Ancien).
// False, errno set. Throws std::bad_alloc.
bool OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                         TRemplacant& Remplacant);

// Records to add, as bytes of the file format: Source gives exactly Octets
// bytes, Nombre records. Places, when given, is filled once the source has
// given all: the offsets, from the first new record, of those the index
// beside the file keeps.
struct TSuiteAjout {
  std::uint64_t Nombre = 0;
  std::uint64_t Octets = 0;
  TSourceOctets Source{};
  const std::vector<std::uint64_t>* Places = nullptr;
};

// What a save writes. The whole new file: the list's encoder, the file's
// own records streamed with edits (Flux), or bytes given once (Octets: a
// merge), whose Relais is told where the old bytes stand before the first
// byte is pulled, so that it reads the old file from there. Or, with Ajout,
// records to add after the NbAvant records, TailleAvant bytes, of the file
// as loaded whole; a whole form given too serves where the append cannot.
struct TSourceEcriture {
  PCitation TeteListe = nullptr, QueueListe = nullptr;
  const TFluxEdition* Flux = nullptr;
  TSourceOctets Octets{};
  std::function<bool(const TRelaisJournal&)> Relais{};
  const TSuiteAjout* Ajout = nullptr;
  std::uint64_t TailleAvant = 0;
  std::int32_t NbAvant = 0;
};

// The file as the caller's lock holds it, and what its load found.
struct TFichierTenu {
  const TDescripteur& Fichier;        // open and locked; not Valide() when none could be
  const struct stat* Etat = nullptr;  // its fstat once locked
  bool NomDirect = false;             // the name is the file itself: not looked at again
  bool Illisible = false;             // a file is there that cannot be opened for reading
  bool Entier = true;                 // loaded (or walked) whole: no backup needed
};

struct TResultatEcriture {
  bool Reussi = false;
  TRouteEcriture Route = TRouteEcriture::Remplacement;
  TErreur Erreur;
  bool AutreRoute = false;  // nothing written: the append cannot be made, and no whole form given
};

// Writes Source to the collection at Chemin (links followed) under the
// caller's exclusive lock (or its directory's while no file exists), what
// killed saves left dealt with first (RepriseEcritureInterrompue). The route
// is chosen here, from what the caller knows and what the file is: appended
// when the source only adds and the file is as loaded; else through the file
// for other hard links, a directory closed to new files or attributes a new
// file cannot carry; else a new file exchanged in. A file not loaded whole is
// backed up first, one that cannot be read kept by a hard link. A file the
// user may not write is not written. Throws std::bad_alloc.
TResultatEcriture EcritureCollection(const std::string& Chemin, const TFichierTenu& Tenu,
                                     const TSourceEcriture& Source);

// What killed writes left for the file at Chemin (links followed): its
// journal rolled back or set aside (journal.hpp; Ecarte names one set
// aside). Once per writing session, under the lock, before the file is read.
TReprise RepriseEcritureInterrompue(const std::string& Chemin,
                                    std::string* Ecarte = nullptr) noexcept;
// The same when the caller's lock found the file at Cible, with lstat Etat.
TReprise RepriseEcritureInterrompue(const TChemin& Cible, struct stat Etat,
                                    std::string* Ecarte = nullptr) noexcept;

// The journal found for the file at Chemin (JournalTrouve); empty when none.
TJournalTrouve JournalCollection(const std::string& Chemin);

// Whether a journal lies at either name of the file at Chemin, open with
// fstat Etat; takes no memory (a load that just ran out of it asks).
bool JournalEnAttente(const char* Chemin, const struct stat& Etat) noexcept;

// The file a path names once every symbolic link in its last component is
// followed. False, errno set, on a loop, an unreadable link or no file name.
// Etat, when given, gets its lstat (st_mode 0 when there is none).
using TCible = TChemin;
bool ResolutionCible(const std::string& Chemin, TCible& Cible, struct stat* Etat = nullptr);
