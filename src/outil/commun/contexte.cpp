#include "outil/commun/contexte.hpp"

#include <unistd.h>

#include <new>
#include <string>

#include "base/systeme.hpp"

namespace {

// Beyond this, a list of faults hides more than it tells.
constexpr std::size_t DefautsMontres = 20;

}  // namespace

void MessageErreur(std::string_view Message) noexcept {
  // One write, so that a line never mixes with another process's output.
  char ligne[4096];
  std::size_t n = 0;
  for (std::string_view partie : {PrefixeMessage, Message, std::string_view("\n")}) {
    for (char c : partie) {
      if (n == sizeof ligne) {
        (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
        n = 0;
      }
      ligne[n++] = c;
    }
  }
  (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
}

void MessageUsage(std::string_view Message, std::string_view Commande) noexcept {
  try {
    std::string ligne(Message);
    ligne += " ; plus d'aide : citations-outil ";
    if (!Commande.empty()) ligne.append(Commande).append(" ");
    ligne += "--aide";
    MessageErreur(ligne);
  } catch (const std::bad_alloc&) {
    MessageErreur(Message);
  }
}

void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts) {
  for (std::size_t i = 0; i < Defauts.size() && i < DefautsMontres; ++i)
    MessageErreur(std::string(Source) + ", " + DescriptionDefaut(Defauts[i]));
  if (Defauts.size() > DefautsMontres) {
    const std::size_t autres = Defauts.size() - DefautsMontres;
    MessageErreur("et " + std::to_string(autres) + " autre" + (autres > 1 ? "s" : "") + " défaut" +
                  (autres > 1 ? "s" : ""));
  }
}

std::string NombreCitations(std::int64_t Nombre, std::string_view Participe) {
  const char* pluriel = Nombre > 1 ? "s" : "";
  // Appended piece by piece: GCC 12 sees a false overlap in "..." + std::string.
  std::string texte = std::to_string(Nombre);
  texte += " citation";
  texte += pluriel;
  if (Participe.empty()) return texte;
  texte += ' ';
  texte += Participe;
  texte += 'e';
  texte += pluriel;
  return texte;
}
