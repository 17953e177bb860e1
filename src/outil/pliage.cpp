/*
 * Folds text to unaccented lower case so that searches can compare plain bytes. PliageTexte walks
 * the bytes once, lowering ASCII capitals itself and asking BaseDe about each possible two-byte
 * letter; what neither recognises is copied unchanged. ContientMot folds only the field, so its
 * caller must fold the word beforehand, or a capital or a listed accent in it would never match.
 */
#include "outil/pliage.hpp"

#include <cstdint>

namespace {

struct TPli {
  char32_t Lettre;
  std::string_view Base;
};

// Upper and lower case of Latin-1 and the Latin Extended-A letters that French
// and its neighbours write; the base letters are already lower case.
constexpr TPli TablePlis[] = {
    {U'À', "a"},  {U'Á', "a"},  {U'Â', "a"}, {U'Ã', "a"}, {U'Ä', "a"}, {U'Å', "a"}, {U'Æ', "ae"},
    {U'Ç', "c"},  {U'È', "e"},  {U'É', "e"}, {U'Ê', "e"}, {U'Ë', "e"}, {U'Ì', "i"}, {U'Í', "i"},
    {U'Î', "i"},  {U'Ï', "i"},  {U'Ñ', "n"}, {U'Ò', "o"}, {U'Ó', "o"}, {U'Ô', "o"}, {U'Õ', "o"},
    {U'Ö', "o"},  {U'Ø', "o"},  {U'Ù', "u"}, {U'Ú', "u"}, {U'Û', "u"}, {U'Ü', "u"}, {U'Ý', "y"},
    {U'ß', "ss"}, {U'à', "a"},  {U'á', "a"}, {U'â', "a"}, {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"},
    {U'æ', "ae"}, {U'ç', "c"},  {U'è', "e"}, {U'é', "e"}, {U'ê', "e"}, {U'ë', "e"}, {U'ì', "i"},
    {U'í', "i"},  {U'î', "i"},  {U'ï', "i"}, {U'ñ', "n"}, {U'ò', "o"}, {U'ó', "o"}, {U'ô', "o"},
    {U'õ', "o"},  {U'ö', "o"},  {U'ø', "o"}, {U'ù', "u"}, {U'ú', "u"}, {U'û', "u"}, {U'ü', "u"},
    {U'ý', "y"},  {U'ÿ', "y"},  {U'Ā', "a"}, {U'ā', "a"}, {U'Ă', "a"}, {U'ă', "a"}, {U'Ą', "a"},
    {U'ą', "a"},  {U'Ć', "c"},  {U'ć', "c"}, {U'Č', "c"}, {U'č', "c"}, {U'Ď', "d"}, {U'ď', "d"},
    {U'Đ', "d"},  {U'đ', "d"},  {U'Ē', "e"}, {U'ē', "e"}, {U'Ė', "e"}, {U'ė', "e"}, {U'Ę', "e"},
    {U'ę', "e"},  {U'Ě', "e"},  {U'ě', "e"}, {U'Ğ', "g"}, {U'ğ', "g"}, {U'Ī', "i"}, {U'ī', "i"},
    {U'Į', "i"},  {U'į', "i"},  {U'İ', "i"}, {U'ı', "i"}, {U'Ł', "l"}, {U'ł', "l"}, {U'Ń', "n"},
    {U'ń', "n"},  {U'Ň', "n"},  {U'ň', "n"}, {U'Ō', "o"}, {U'ō', "o"}, {U'Ő', "o"}, {U'ő', "o"},
    {U'Œ', "oe"}, {U'œ', "oe"}, {U'Ř', "r"}, {U'ř', "r"}, {U'Ś', "s"}, {U'ś', "s"}, {U'Ş', "s"},
    {U'ş', "s"},  {U'Š', "s"},  {U'š', "s"}, {U'Ť', "t"}, {U'ť', "t"}, {U'Ū', "u"}, {U'ū', "u"},
    {U'Ů', "u"},  {U'ů', "u"},  {U'Ű', "u"}, {U'ű', "u"}, {U'Ÿ', "y"}, {U'Ź', "z"}, {U'ź', "z"},
    {U'Ż', "z"},
};

// Every letter of the table lies below U+0180, so two UTF-8 bytes hold it:
// a lead byte C3, C4 or C5 and one continuation byte.
std::string_view BaseDe(unsigned char tete, unsigned char suite) {
  if (tete < 0xC3 || tete > 0xC5 || (suite & 0xC0) != 0x80) return {};
  // The low five bits of the lead byte and six of the next make the code point: é is C3 A9, so 3
  // << 6 | 0x29 gives 0xE9.
  const char32_t lettre = (char32_t{tete} & 0x1F) << 6 | (char32_t{suite} & 0x3F);
  for (const TPli& pli : TablePlis) {
    if (pli.Lettre == lettre) return pli.Base;
  }
  return {};
}

}  // namespace

std::string PliageTexte(std::string_view Texte) {
  std::string plie;
  // The folded text is never longer than the original, since two bytes become at most two letters,
  // as œ gives "oe"; one reservation is enough.
  plie.reserve(Texte.size());
  for (std::size_t i = 0; i < Texte.size(); ++i) {
    const auto octet = static_cast<unsigned char>(Texte[i]);
    if (octet >= 'A' && octet <= 'Z') {
      plie += static_cast<char>(octet - 'A' + 'a');
      continue;
    }
    // A lead byte at the very end has no partner to read and is copied as it is.
    if (i + 1 < Texte.size()) {
      const std::string_view base = BaseDe(octet, static_cast<unsigned char>(Texte[i + 1]));
      if (!base.empty()) {
        plie += base;
        // Skips the continuation byte already used; the loop's own step passes the lead byte.
        ++i;
        continue;
      }
    }
    plie += static_cast<char>(octet);
  }
  return plie;
}

bool ContientMot(std::string_view Champ, std::string_view MotPlie) {
  return PliageTexte(Champ).find(MotPlie) != std::string::npos;
}
