// The user's own directory for what one run leaves for the next: the journal
// of a file that cannot have one beside it, and rescue files. It is never a
// directory that other users may write, and never one that TMPDIR picks, so
// that every run of this user finds what an earlier one left by one look at
// a known name, and no one else can plant or remove a name in it.
#pragma once

#include <string>

#include "base/descripteur.hpp"

// $XDG_STATE_HOME/citations when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/citations (HOME from the password database when unset
// or relative); empty when no home directory is known. Throws std::bad_alloc.
std::string CheminDossierEtat();

// Opens that directory, making it (and the parents it lacks) with mode 0700
// first. Refused, errno set, when it is not a directory of the running user's
// (EPERM) or when others may write it and it cannot be closed to them; a
// symbolic link in its last component is refused (ELOOP). Throws
// std::bad_alloc.
TDescripteur OuvertureDossierEtat();
