// The console state and the operations the rest of the program sees.
#include "console/console.hpp"

#include <unistd.h>

#include <array>

#include "console/display.hpp"
#include "console/input.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "console/output.hpp"
#include "console/signaux.hpp"
#include "console/terminal.hpp"

namespace {

struct EtatConsole {
  FdSource SourceFd;
  FdSink PuitsFd;
  EntreeConsole Entree;
  CodeEnAttente EnAttente;
  SortieConsole Sortie;
  bool EntreeTerminal = false;
  bool EchoPermis = false;
};

EtatConsole etat;

// A fresh state: nothing read ahead, nothing queued, input not ended.
void Remise(ByteSource* Entree, ByteSink* Sortie, bool EntreeTerminal, bool SortieTerminal,
            bool EchoPermis) {
  etat.Entree = EntreeConsole{};
  etat.Entree.Source = Entree;
  etat.EnAttente.reset();
  etat.Sortie = SortieConsole{};
  etat.Sortie.Puits = Sortie;
  etat.Sortie.Terminal = SortieTerminal;
  etat.EntreeTerminal = EntreeTerminal;
  etat.EchoPermis = EchoPermis;
}

}  // namespace

void ConsoleInit() {
  const bool sortie_terminal = isatty(STDOUT_FILENO) == 1;
  etat.SourceFd = FdSource{};
  etat.PuitsFd = FdSink{};
  // Before raw mode: from its first moment a signal finds the terminal's way back.
  InstallationSignaux();
  Remise(&etat.SourceFd, &etat.PuitsFd, isatty(STDIN_FILENO) == 1, sortie_terminal,
         MemeTerminalEntreeSortie());
  if (sortie_terminal) PassageModeBrut();
}

void ConsoleDone() {
  Livraison(etat.Sortie);
  RestaurationTerminal();
}

unsigned char ReadKey() {
  // Once input is over nothing more can be typed: (Q) lets every caller end.
  return LectureCode(etat.Entree, etat.EnAttente).value_or('Q');
}

void ReadLine(std::span<char> Buffer) {
  if (etat.EntreeTerminal) {
    LectureLigneEditee(etat.Entree, etat.EnAttente, etat.EchoPermis ? &etat.Sortie : nullptr,
                       Buffer);
  } else {
    // What is left of a decoded keystroke is not part of the line's bytes.
    etat.EnAttente.reset();
    LectureLigneBrute(etat.Entree, Buffer);
  }
}

void WriteText(std::string_view Texte) {
  AjoutTexte(etat.Sortie, Texte);
  Livraison(etat.Sortie);
}

void WriteStoredText(const char* Texte) {
  if (Texte == nullptr) return;
  AjoutTexteStocke(etat.Sortie, Texte);
  Livraison(etat.Sortie);
}

void PutChar(char Caractere) {
  WriteText(std::string_view(&Caractere, 1));
}

void WriteUnsigned(std::uint64_t Nombre) {
  std::array<char, 20> chiffres;
  std::size_t debut = chiffres.size();
  do {
    chiffres[--debut] = static_cast<char>('0' + Nombre % 10);
    Nombre /= 10;
  } while (Nombre != 0);
  WriteText(std::string_view(chiffres.data() + debut, chiffres.size() - debut));
}

void EndLine() {
  AjoutFinLigne(etat.Sortie);
  Livraison(etat.Sortie);
}

void ConsoleAttachForTest(ByteSource& Entree, ByteSink& Sortie, bool EntreeTerminal,
                          bool SortieTerminal) {
  Remise(&Entree, &Sortie, EntreeTerminal, SortieTerminal, EntreeTerminal && SortieTerminal);
}

// Reading then gives end of input and writing goes nowhere, until ConsoleInit.
void ConsoleDetachForTest() {
  Remise(nullptr, nullptr, false, false, false);
}
