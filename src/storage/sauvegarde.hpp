// The save of a collection file, in the order it runs. Each step says what a
// crash there (a kill, or a power cut before the next fsync) leaves on disk,
// and who puts it right. The names are noms_fichiers.hpp's; the journal's
// own protocol is told in journal.hpp.
//
// 1. Lock (VerrouillageNom, verrou.hpp). The file at the name is opened and
//    locked exclusively, waited for about a second; if the name meanwhile
//    gives another file, it is opened again. While no file of the name
//    exists, or none that can be opened, its directory is locked instead.
//    Readers take the same lock shared.
//    Crash: locks go with the process; nothing on disk.
//
// 2. Recover (RepriseEcritureInterrompue, remplacement.hpp), once per
//    writing session, under that lock: one look at each of the journal's two
//    names (beside the file; the state directory, by the file's identity).
//    A journal of this file is rolled back; any other is removed and named
//    to the caller, the file untouched. No directory is ever listed. A load
//    (ChargementCollection) that finds a journal under its shared lock opens
//    such a session first, then reads again.
//    Crash: the rollback writes fixed bytes and removes the journal last:
//    the next session does it over.
//
// 3. Read again (SauvegardeAjouts, collection_fichier.hpp). The file is
//    looked at once the lock is ours, never before: a writer that held it
//    while we waited may have changed it in place. A file changed since the
//    run loaded it (device, inode, size, modification and change times) is
//    read again under the lock, and the run's new quotations go after its
//    records. After a load that memory stopped short, the file is only
//    walked (nothing built) and, sound, appended to; nothing else is written.
//
// 4. Back up (CopieSecours, secours.hpp). A file that was not loaded whole is
//    copied to a new file, synced, given the first free backup name, and the
//    directory synced, before anything else; one that cannot be read is
//    kept by a hard link instead.
//    Crash: a temporary file (the next save removes it), or a durable
//    backup; the file untouched.
//
// 5. Choose the route (TRouteEcriture below, ChoixRoute in remplacement.cpp;
//    the append is chosen where the run knows it only adds, EcritureAjouts).
//
// 6. Write and commit.
//    Replacing: the new file beside the name (.N.nouveau, the fixed name the
//    lock makes ours: one a killed save left goes with one unlink), locked
//    at once, given the old one's owner, mode and extended attributes,
//    written, synced, exchanged with the old name (RENAME_EXCHANGE; a plain
//    rename where the file system lacks it), the directory synced, the old
//    file unlinked. Crash: before the directory sync either file may hold
//    the name; both are whole.
//    Through the file (other hard links, a directory closed to new files,
//    attributes a new file cannot carry) and appending: under the journal
//    (journal.hpp) of the count and of the old bytes from the first one
//    that changes (for an append, the count and the old size), made durable
//    with its directory; then the file written and synced; then the journal
//    removed and its directory synced, the commit. A stream of edits reads
//    the old bytes it still needs from the journal. Crash: the journal rolls
//    the file back at step 2.
//    Where neither a new file nor a journal can be made, nothing is written
//    and the save fails.
//
// 7. Rescue (SauvegardeAjouts). When the save fails, the run's list is
//    written to N.secours-DATE (mode 0600) in the user's state directory,
//    else beside the name, else in a temporary directory; where others may
//    write, with no name until it is whole, then linked under a free one.
//    File and directory synced before its path is told.
//    Crash: a partial rescue file (or none, where it had no name yet); the
//    collection as steps 1-6 left it.
#pragma once

// How the new contents reach the file.
enum class TRouteEcriture {
  Remplacement,       // a new file renamed over the old name
  SurPlaceLiens,      // written through the existing file, under its journal: it has other
                      // hard links
  SurPlaceDossier,    // written through the existing file: no new file in its directory
  SurPlaceAttributs,  // written through the existing file: its owner, group or attributes
                      // could not be given to a new file
  Illisible,          // a file the user cannot read: kept by a hard link as its backup,
                      // then replaced by a new file renamed in
  // Routes that write less than the whole file (new records, then the new
  // count) come after these.
  AjoutFin,  // the file still the one loaded whole: only the new records after the old
             // ones, then the new count, under the smallest journal (ajout_fin.hpp)
};
