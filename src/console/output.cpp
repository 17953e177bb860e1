#include "console/output.hpp"

#include <unistd.h>

#include <cerrno>

void FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t ecrits = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (ecrits > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(ecrits));
    } else if (ecrits == 0 || errno != EINTR) {
      return;
    }
  }
}

void Livraison(SortieConsole& Sortie) {
  if (Sortie.taille != 0 && Sortie.puits != nullptr)
    Sortie.puits->Write(std::string_view(Sortie.octets.data(), Sortie.taille));
  Sortie.taille = 0;
}

void AjoutOctet(SortieConsole& Sortie, char Octet) {
  Sortie.octets[Sortie.taille++] = Octet;
  if (Sortie.taille == Sortie.octets.size()) Livraison(Sortie);
}

void AjoutFinLigne(SortieConsole& Sortie) {
  if (Sortie.terminal) AjoutOctet(Sortie, '\r');
  AjoutOctet(Sortie, '\n');
}

void AjoutTexte(SortieConsole& Sortie, std::string_view Texte) {
  for (const char c : Texte) {
    if (c == '\n') {
      AjoutFinLigne(Sortie);
    } else {
      AjoutOctet(Sortie, c);
    }
  }
}
