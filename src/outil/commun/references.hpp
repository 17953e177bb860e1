// Short references to quotations ("@k3f9q2"): the imprint the merge gives
// each quotation (fusion.hpp) written in base 32, cut as git cuts a hash —
// the shortest prefix of at least six characters that no other quotation of
// the collection shares. A reference does not move when quotations come,
// go or are merged elsewhere in the file; it changes when the quotation
// does (and grows when another quotation comes to share its prefix: the
// shorter form then names both, and is refused as ambiguous).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/formats/format.hpp"
#include "outil/fusion/fusion.hpp"
#include "outil/sortie/sortie.hpp"

inline constexpr std::size_t LongueurReferenceMin = 6;
inline constexpr std::size_t LongueurReferenceMax = 26;  // 128 bits, 5 a character

// The base-32 digits, without i, l, o and u that read as others.
inline constexpr std::string_view AlphabetReferences = "0123456789abcdefghjkmnpqrstvwxyz";

TEmpreinte EmpreinteVue(const TVueCitation& Citation) noexcept;

// The whole writing of an imprint: LongueurReferenceMax characters.
std::string ReferenceEntiere(const TEmpreinte& Empreinte);

// The imprints of a collection, each once, in order: what the shortening needs.
struct TReferences {
  std::vector<TEmpreinte> Triees;
};

// Sorts and keeps each imprint once.
void PreparationReferences(TReferences& References);

// The imprints of the collection at Chemin; a message when it cannot be read whole.
std::optional<std::string> ChargementReferences(const std::string& Chemin, TOrigineRecueil Origine,
                                                TReferences& References);

// The reference of a quotation of the collection, without its "@".
std::string ReferenceCourte(const TReferences& References, const TEmpreinte& Empreinte);

// " @" and the reference, after a quotation's number.
void AjoutReference(TSortie& Sortie, const TReferences& References, const TVueCitation& Citation);

// Whether the imprint's reference begins with these digits (a reference without its "@").
bool ReferenceCommencePar(const TEmpreinte& Empreinte, std::string_view Chiffres) noexcept;

// Whether the word is a reference ("@" and base-32 digits), and its message
// when it is one that cannot name anything (too short, a foreign character).
bool MotReference(std::string_view Mot) noexcept;
std::optional<std::string> MessageReference(std::string_view Mot);

// Why references could not be resolved: a usage error (none or several
// quotations), or the collection unreadable.
struct TRefusReferences {
  std::string Message;
  bool Usage = true;
  bool Inconnue = false;  // no quotation has it
};

// Under the writer's lock: whether each quotation named by a reference is
// still the one under the number it was resolved to (Numeros and Citations
// as the walk found them, in the same order); a message when another
// process moved it meanwhile.
std::optional<std::string> ReferencesTenues(std::span<const TPlageNumeros> Plages,
                                            std::span<const std::int32_t> Numeros,
                                            std::span<const std::unique_ptr<TCitation>> Citations);

// Each range given as a reference (Reference not empty) turned into the
// number of the quotation it names, in one reading of the collection.
std::optional<TRefusReferences> ResolutionReferences(const std::string& Chemin,
                                                     TOrigineRecueil Origine,
                                                     std::vector<TPlageNumeros>& Plages);
