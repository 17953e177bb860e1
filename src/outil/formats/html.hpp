// The collection as one web page that needs nothing outside itself. Every
// quotation is in the HTML, inside a <noscript>: with scripts off the
// browser shows them all as they are; with scripts on it takes them as one
// text, quick to parse however long, and the page's own inline script
// shows the quotations that match what the reader types or the keyword they
// pick (case and accents folded as chercher folds them), laying out only
// those that come near the screen. So a page of 100,000 quotations opens at
// once and answers each key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outil/formats/format.hpp"
#include "outil/sortie/sortie.hpp"

// What comes before the first quotation: the head, its style and the search bar.
void DebutHtml(TSortie& Sortie);
// One quotation as one <article id="cNUMERO"> on one line; every text escaped.
void AjoutArticleHtml(TSortie& Sortie, const TVueCitation& Citation);
// What comes after the last one: the count and the script.
void FinHtml(TSortie& Sortie, std::int64_t Ecrites);

// A text as the content of an element: the bytes HTML reads as markup (&,
// <, >) and the line ends as character references, the other control
// characters as their pictures (U+2400...), bytes that are not UTF-8 as
// U+FFFD. Nothing in it can then end the <noscript> or open an element.
void AjoutTexteHtml(TSortie& Sortie, std::string_view Texte);

// SHA-256 of Octets in base64, as a Content-Security-Policy names the one
// script and the one style the page may run: a text that slipped through as
// markup would still not run.
constexpr std::array<char, 44> EmpreinteSha256(std::string_view Octets) {
  constexpr std::uint32_t K[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  const auto rotation = [](std::uint32_t x, int n) { return x >> n | x << (32 - n); };
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::uint64_t longueur = Octets.size();
  // The bytes, then 0x80, zeros, and the length in bits on the last eight.
  const std::uint64_t total = (longueur + 9 + 63) / 64 * 64;
  for (std::uint64_t debut = 0; debut < total; debut += 64) {
    std::uint32_t w[64] = {};
    for (std::uint64_t i = 0; i < 64; ++i) {
      const std::uint64_t k = debut + i;
      std::uint64_t octet = k < longueur    ? static_cast<unsigned char>(Octets[k])
                            : k == longueur ? 0x80
                                            : 0;
      if (k >= total - 8) octet = (longueur * 8) >> (8 * (total - 1 - k)) & 0xFF;
      w[i / 4] |= static_cast<std::uint32_t>(octet << (24 - 8 * (i % 4)));
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotation(w[i - 15], 7) ^ rotation(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotation(w[i - 2], 17) ^ rotation(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t e = v[4];
      const std::uint32_t a = v[0];
      const std::uint32_t t1 = v[7] + (rotation(e, 6) ^ rotation(e, 11) ^ rotation(e, 25)) +
                               ((e & v[5]) ^ (~e & v[6])) + K[i] + w[i];
      const std::uint32_t t2 = (rotation(a, 2) ^ rotation(a, 13) ^ rotation(a, 22)) +
                               ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + t2;
    }
    for (int j = 0; j < 8; ++j) h[j] += v[j];
  }
  std::uint8_t empreinte[33] = {};
  for (int i = 0; i < 32; ++i)
    empreinte[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  constexpr std::string_view Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<char, 44> base64{};
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint32_t trois = std::uint32_t{empreinte[3 * i]} << 16 |
                                std::uint32_t{empreinte[3 * i + 1]} << 8 | empreinte[3 * i + 2];
    for (std::size_t j = 0; j < 4; ++j) base64[4 * i + j] = Alphabet[trois >> (18 - 6 * j) & 0x3F];
  }
  base64[43] = '=';  // 32 bytes: the last group holds two
  return base64;
}
