#include "console/utf8.hpp"

#include <cstdint>
#include <cstring>

TCaractereUtf8 DecodageUtf8(std::string_view Texte) noexcept {
  const auto octet = [&](std::size_t i) { return static_cast<std::uint8_t>(Texte[i]); };
  TCaractereUtf8 caractere;
  caractere.Point = octet(0);
  caractere.Valide = octet(0) < 0x80;
  const std::size_t attendue = LongueurAttendue(Texte[0]);
  if (attendue == 1 || Texte.size() < attendue) return caractere;
  for (std::size_t i = 1; i < attendue; ++i)
    if (!OctetSuite(Texte[i])) return caractere;
  char32_t point = octet(0) & (0x7F >> attendue);
  for (std::size_t i = 1; i < attendue; ++i) point = (point << 6) | (octet(i) & 0x3F);
  // The shortest form of each length begins here (two bytes: C2 and up).
  constexpr char32_t Minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  caractere.Longueur = attendue;
  caractere.Point = point;
  caractere.Valide =
      point >= Minimum[attendue] && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
  return caractere;
}

std::size_t LongueurCaractere(std::string_view Texte) noexcept {
  return DecodageUtf8(Texte).Longueur;
}

std::size_t DebutDernierCaractere(std::string_view Texte) noexcept {
  const std::size_t fin = Texte.size();
  std::size_t debut = fin - 1;
  while (debut > 0 && fin - debut < 4 && OctetSuite(Texte[debut])) --debut;
  if (!OctetSuite(Texte[debut]) && LongueurAttendue(Texte[debut]) >= fin - debut) return debut;
  return fin - 1;
}

std::size_t LongueurUtf8Valide(std::string_view Octets) noexcept {
  std::size_t i = 0;
  while (i < Octets.size()) {
    // ASCII eight bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= Octets.size()) {
      std::uint64_t bloc;
      std::memcpy(&bloc, Octets.data() + i, 8);
      if ((bloc & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= Octets.size()) break;
    const TCaractereUtf8 caractere = DecodageUtf8(Octets.substr(i));
    if (!caractere.Valide) return i;
    i += caractere.Longueur;
  }
  return Octets.size();
}
