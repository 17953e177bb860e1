/*
 * Builds quotations from a seed and a number, with no state kept from one quotation to the next.
 * CitationGeneree starts a TAlea of its own, and Phrase draws words from it until the drawn length
 * is reached, then Coupe trims the result to that length. GenerationCollection turns these into
 * nodes at the end of a list. The bytes depend on the word tables, the constants and the sequence
 * of draws, so changing one of them changes the generated collections.
 */
#include "support/generateur.hpp"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 64> Mots = {
    "la",       "vie",     "est",      "un",        "songe",   "et",         "le",      "cœur",
    "a",        "ses",     "raisons",  "que",       "raison",  "ne",         "connaît", "point",
    "l'homme",  "n'est",   "qu'un",    "roseau",    "pensant", "être",       "ou",      "pas",
    "été",      "déjà",    "château",  "forêt",     "âme",     "où",         "très",    "même",
    "éternité", "leçon",   "français", "liberté",   "égalité", "fraternité", "œuvre",   "sœur",
    "Noël",     "naïf",    "maïs",     "goût",      "île",     "hôpital",    "dîner",   "fête",
    "père",     "mère",    "frère",    "journée",   "idée",    "poésie",     "misère",  "grâce",
    "silence",  "mémoire", "départ",   "espérance", "lumière", "ténèbres",   "à",       "toujours"};

constexpr std::array<std::string_view, 12> Auteurs = {
    "Pascal",   "Montaigne", "Molière", "Racine", "Hugo",    "Baudelaire",
    "Voltaire", "Camus",     "Éluard",  "Céline", "Colette", "La Bruyère"};

// Cuts S to exactly Longueur bytes without splitting a UTF-8 character; the
// gap, if any, is filled with dots.
void Coupe(std::string& S, std::size_t Longueur) {
  // S must hold at least Longueur bytes. Example: "Le cœur" cut to 5 would split the œ, so fin
  // goes back to 4 and a dot gives "Le c.".
  std::size_t fin = Longueur;
  while (fin > 0 && (static_cast<unsigned char>(S[fin]) & 0xC0) == 0x80) --fin;
  S.resize(fin);
  S.append(Longueur - fin, '.');
}

// Words after Debut until at least Longueur bytes, then cut to exactly that.
std::string Phrase(TAlea& Alea, std::string Debut, std::size_t Longueur,
                   std::string_view Separateur) {
  std::string s = std::move(Debut);
  // The last turn adds at most a 2-byte separator and an 11-byte word, so 16 spare bytes avoid a
  // reallocation.
  s.reserve(Longueur + 16);
  while (s.size() < Longueur) {
    // No separator goes before the first keyword, nor after an opening such as "Le " that already
    // ends in a space.
    if (!s.empty() && s.back() != ' ') s += Separateur;
    s += Mots[Entre(Alea, 0, Mots.size() - 1)];
  }
  Coupe(s, Longueur);
  return s;
}

}  // namespace

std::uint64_t Suivant(TAlea& Alea) noexcept {
  std::uint64_t z = (Alea.Etat += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both bounds can come out: for 60 and 400 the remainder modulo 341 runs from 0 to 340. Min must
// not exceed Max, and the full 64-bit range would wrap the divisor to 0.
std::uint64_t Entre(TAlea& Alea, std::uint64_t Min, std::uint64_t Max) noexcept {
  return Min + Suivant(Alea) % (Max - Min + 1);
}

TCitationGeneree CitationGeneree(std::uint64_t Graine, std::uint64_t Numero) {
  // The product is taken before the XOR, so two numbers under one seed never start from the same
  // state.
  TAlea Alea{Graine * 0xD1B54A32D192ED03ull ^ Numero};
  Suivant(Alea);
  TCitationGeneree c;
  c.Texte = Phrase(Alea, "Le ", Entre(Alea, 60, 400), " ");
  c.Opus = Phrase(Alea, std::string(Auteurs[Entre(Alea, 0, Auteurs.size() - 1)]) + ", ",
                  Entre(Alea, 10, 60), " ");
  c.Page = static_cast<std::uint16_t>(Entre(Alea, 0, 65535));
  c.Clefs = Phrase(Alea, "", Entre(Alea, 5, 80), ", ");
  return c;
}

void GenerationCollection(std::uint64_t Nombre, std::uint64_t Graine, PCitation& TeteListe,
                          PCitation& QueueListe) {
  // Numbering starts at 0 whatever the list already holds; a Nombre of 0 leaves it unchanged.
  for (std::uint64_t k = 0; k < Nombre; ++k) {
    const TCitationGeneree g = CitationGeneree(Graine, k);
    AjoutElementListeChainee(CreationCitation(g.Texte, g.Opus, g.Page, g.Clefs), TeteListe,
                             QueueListe);
  }
}
