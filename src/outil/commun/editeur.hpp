// The user's text editor on a file of ours, as git commit runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// $VISUAL, else $EDITOR, else vi; a variable set empty does not count.
std::string CommandeEditeur();

// Runs Commande through sh -c with Chemin as its first argument ("$1"), so
// that the command may hold options while the path is never read as shell
// words; waits for it. The editor's exit status; -1 when it could not be
// started or was killed by a signal.
int LancementEditeur(std::string_view Commande, const std::string& Chemin);

// A new file of the user's only (mode 0600) in the first of the storage's
// temporary directories that takes it ($TMPDIR when absolute), holding
// Contenu; its path, or the reason it could not be made in Raison.
std::optional<std::string> CreationFichierTemporaire(std::string_view Contenu, std::string& Raison);

// The whole content of a file; nothing, errno in Erreur, when it cannot be read.
std::optional<std::string> LectureFichierEntier(const std::string& Chemin, int& Erreur);
