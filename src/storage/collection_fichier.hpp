// Loading and saving a whole collection at a given path, with the report a
// caller needs to explain what happened. The program's own load and save at
// its data file, and other tools working on a collection, are built on these.
#pragma once

#include <cstdint>

#include "collection/citation.hpp"
#include "storage/lecteur_citations.hpp"

enum class TStatutChargement {
  Absent,          // no file of that name
  Refuse,          // locked by another process, not a readable file, or a read error
  Endommage,       // not loaded whole: Defaut says why
  MemoireEpuisee,  // memory ran out; the quotation being read was dropped
  Complet          // every announced record loaded and nothing after them
};

struct TRapportChargement {
  TStatutChargement Statut = TStatutChargement::Absent;
  int Erreur = 0;                                 // errno for Absent and Refuse, where one applies
  std::int32_t NbAnnonces = 0;                    // the count the file announces
  std::int32_t NbCharges = 0;                     // records appended to the list
  std::uint64_t TailleFichier = 0;                // as fstat saw it
  std::uint64_t OctetsLus = 0;                    // bytes of the count and the records loaded
  TDefautFichier Defaut = TDefautFichier::Aucun;  // Endommage: the cause
  std::uint64_t OctetDefaut = 0;          // Endommage: where the faulty field or extra bytes begin
  std::int32_t EnregistrementDefaut = 0;  // Endommage: its record, from 1; 0 for the count
};

// Appends the quotations of the file at Chemin to the list, in file order.
// Whatever stops it, the records completed before stay, well linked.
TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept;

// The same from a reader already opened (and locked) on a file.
void ChargementLecteur(TLecteurCitations& Lecteur, PCitation& TeteListe, PCitation& QueueListe,
                       TRapportChargement& Rapport) noexcept;

struct TOptionsSauvegarde {
  // Keep the file being replaced as Chemin + ".bak" first; no backup, no save.
  bool CopieAvantRemplacement = false;
  // Write the new file under a name of its own even where O_TMPFILE works.
  bool SansFichierAnonyme = false;
};

// Replaces the file at Chemin with the whole list. The file is locked for the
// whole save; a lock held elsewhere refuses it. Unless Chemin is a symbolic
// link, has other hard links, or has an owner that cannot be kept, the new
// contents are renamed in, so that Chemin holds the old file or the new one,
// whole, whatever happens. Returns false, Chemin as it was, on any failure.
bool SauvegardeCollection(const char* Chemin, PCitation TeteListe, PCitation QueueListe,
                          TOptionsSauvegarde Options = {}) noexcept;
