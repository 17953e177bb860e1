// The save of a collection file, in the order it runs. Each step says what a
// crash there (a kill, or a power cut before the next fsync) leaves on disk,
// and who puts it right. The names are noms_fichiers.hpp's.
//
// 1. Lock (VerrouillageNom, verrou.hpp). The file at the name is opened for
//    reading (write-only when the user may only write it) and locked
//    exclusively, waited for about a second; if the name meanwhile gives
//    another file (a save renamed a new one in), it is opened again. While
//    no file of the name exists, or none that can be opened, its directory
//    is locked instead. Readers take the same lock shared.
//    Crash: locks go with the process; nothing on disk.
//
// 2. Recover (RepriseEcritureInterrompue, remplacement.hpp), once per
//    writing session, under that lock. New files of killed saves (.N.nouveau-*)
//    are removed. A whole copy (.citations-entiere-DEV-INO) that this user
//    owns is put back when the file is not a whole collection; when it is,
//    the copy goes if the file holds the contents its save was writing (the
//    copy ends with their size and fingerprint), and otherwise, written since
//    through another of its names, it becomes a backup should it hold
//    quotations the file lacks.
//    Crash: the copy is removed only once the file is durable again, so the
//    next session does it over.
//    Before the copy, an append's note (.citations-ajout-DEV-INO) this user
//    owns is dealt with: the append is ended (the new count and size there:
//    the file synced) or undone (the old count, the size between: the file
//    cut back to its old size and synced), and the note removed; a note that
//    describes neither state cuts nothing and goes.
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
//    Crash: a nameless or temporary file (step 2 removes it), or a durable
//    backup; the file untouched.
//
// 5. Choose the route (TRouteEcriture below, ChoixRoute in remplacement.cpp).
//
// 6. Write. What is written is the list, or the locked file's own records
//    streamed with a few changed or dropped on the way (flux_edition.hpp).
//    Replacing: it goes to a new file beside the old one
//    (O_TMPFILE, else .N.nouveau-*), locked at once and given the old one's
//    owner, mode and extended attributes. Through the file: the new contents
//    are built in memory (a stream is only measured and fingerprinted), the
//    disk space reserved, and a whole copy of the old
//    contents made durable (file and directory synced) beside the file or,
//    for a file with other hard links, in a temporary directory that all its
//    names look in; only then is the file overwritten (a stream read from
//    that copy, under a count no file can satisfy, synced, until its records
//    are durable). With no place for a copy, a collection that only grew
//    gets its new records appended and synced before the count that
//    announces them; a stream is not written.
//    Crash: replacing, the name still gives the old file and the new one is
//    nameless or temporary (step 2). Through the file, a cut file and its
//    copy: step 2 puts the copy back. Appending with no copy, the old count
//    still announces the old records, which load; the bytes after them make
//    the next save keep a backup.
//    Appending (AjoutFin, for a run or a command that only adds to the file
//    it read whole, unchanged since): the disk space reserved, the note
//    written and made durable with its directory, the new records written
//    after the old ones and synced, then the new count written and synced,
//    then the note removed. Where no note can be made, another route serves.
//    Crash: before the new count is durable the old count still announces
//    the old records and the note says to cut the rest (step 2); after it,
//    the new collection is whole and the note only goes.
//
// 7. Commit. Replacing: the new file synced, named, exchanged with the old
//    name (RENAME_EXCHANGE; a plain rename where the file system lacks it),
//    and the directory synced; if that last sync fails, the names are
//    exchanged back. Through the file: its fsync.
//    Crash: before the directory sync, either file may hold the name; both
//    are whole.
//
// 8. Clean up. The old file (after the exchange, under the temporary name)
//    and the whole copy are removed, the directory synced.
//    Crash: leftovers that step 2 removes; a copy it recognises as stale.
//
// 9. Rescue (SauvegardeAjouts). When the save fails, the run's list is
//    written to N.secours-DATE (mode 0600) in the user's state directory,
//    else beside the name, else in a temporary directory; where others may
//    write, with no name until it is whole, then linked under a free one.
//    File and directory synced before its path is told.
//    Crash: a partial rescue file (or none, where it had no name yet); the
//    collection as steps 1-8 left it.
#pragma once

// How the new contents reach the file.
enum class TRouteEcriture {
  Remplacement,       // a new file renamed over the old name
  SurPlaceLiens,      // written through the existing file: it has other hard links
  SurPlaceDossier,    // written through the existing file: no new file in its directory
  SurPlaceAttributs,  // written through the existing file: its owner, group or attributes
                      // could not be given to a new file
  Illisible,          // a file the user cannot read: kept by a hard link as its backup,
                      // then replaced by a new file renamed in
  // Routes that write less than the whole file (new records, then the new
  // count) come after these.
  AjoutFin,  // the file still the one loaded whole: only the new records after the old
             // ones, then the new count, with a note beside it until then (ajout_fin.hpp)
};
