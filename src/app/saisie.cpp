#include "app/saisie.hpp"

#include <array>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "collection/libelles.hpp"
#include "collection/page.hpp"
#include "console/console.hpp"

namespace {

// Writes the prompt, left open so that the answer is typed after it, and reads
// the answer into Buffer.
std::string_view Question(std::string_view Libelle, std::span<char> Buffer) {
  WriteText(Libelle);
  ReadLine(Buffer);
  return std::string_view(Buffer.data());
}

}  // namespace

void AjoutCitation(PCitation& TeteListe, PCitation& QueueListe) {
  try {
    // Owned here until the append, so that a failure on the way frees it and
    // the texts already copied into it.
    std::unique_ptr<TCitation> NouvelleCitation = CreationCitation();
    WriteText("Entrez les données de la nouvelle citation :");
    EndLine();

    // A typed line longer than a text may be is cut to what a text holds.
    std::array<char, TailleTexteMax + 1> Buffer{};
    NouvelleCitation->Texte = CopieTexte(Question(LibelleTexte, Buffer));
    NouvelleCitation->Opus = CopieTexte(Question(LibelleOpus, Buffer));
    NouvelleCitation->Page = ConversionPage(Question(LibellePage, Buffer));
    NouvelleCitation->Clefs = CopieTexte(Question(LibelleClefs, Buffer));

    AjoutElementListeChainee(std::move(NouvelleCitation), TeteListe, QueueListe);
  } catch (const std::bad_alloc&) {
    WriteText("*** Erreur d'allocation de mémoire ! ***");
    EndLine();
  }
}
