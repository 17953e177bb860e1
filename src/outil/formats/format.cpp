#include "outil/formats/format.hpp"

#include "console/quotes.hpp"
#include "outil/formats/csv.hpp"
#include "outil/formats/echappement.hpp"
#include "outil/formats/fortune.hpp"
#include "outil/formats/html.hpp"
#include "outil/formats/json.hpp"
#include "outil/formats/texte.hpp"

std::optional<std::string> RefusFormat(TFormat Format, const TVueCitation& Citation) {
  switch (Format) {
    case TFormat::Fortune:
      if (LigneSeparatrice(Citation.Texte)) {
        return "une ligne de son texte n'est que " + Quoted("%") +
               ", la fin d'une citation au format fortune";
      }
      return std::nullopt;
    case TFormat::Texte:
      // The Opus and Clefs lines are one line each in the form.
      if (Citation.Opus.find('\n') != std::string_view::npos)
        return "son opus tient sur plusieurs lignes, ce que la forme texte ne relit pas";
      if (Citation.Clefs.find('\n') != std::string_view::npos)
        return "ses clefs tiennent sur plusieurs lignes, ce que la forme texte ne relit pas";
      return std::nullopt;
    case TFormat::Json:
    case TFormat::Jsonl:
    case TFormat::Csv:
    case TFormat::Html:
    case TFormat::Aucun:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Bytes that are not UTF-8 go out as U+FFFD, so that the quotation is
// still there for a reader, with all its other characters.
void ObjetJson(TExport& Export, TSortie& Sortie, const TVueCitation& Citation) {
  if (!Export.Utf8Sur) Export.Remplacement = DefautUtf8Json(Citation);
  if (!Export.Remplacement) {
    AjoutObjetJson(Sortie, Citation, Export.SansEchappement);
    return;
  }
  const std::string texte = RemplacementUtf8(Citation.Texte);
  const std::string opus = RemplacementUtf8(Citation.Opus);
  const std::string clefs = RemplacementUtf8(Citation.Clefs);
  AjoutObjetJson(Sortie, {Citation.Numero, texte, opus, clefs, Citation.Page}, false);
}

}  // namespace

void DebutExport(TExport& Export, TSortie& Sortie) {
  if (Export.Format == TFormat::Csv) {
    if (Export.Bom) AjoutOctets(Sortie, "\xEF\xBB\xBF");
    const char s = Export.Separateur;
    AjoutOctets(Sortie, std::string("texte") + s + "opus" + s + "page" + s + "clefs\r\n");
  }
  if (Export.Format == TFormat::Json) AjoutOctets(Sortie, "[\n");
  if (Export.Format == TFormat::Html) DebutHtml(Sortie);
}

std::optional<std::string> ExportCitation(TExport& Export, TSortie& Sortie,
                                          const TVueCitation& Citation) {
  Export.Remplacement.reset();
  if (auto refus = RefusFormat(Export.Format, Citation)) return refus;
  switch (Export.Format) {
    case TFormat::Texte:
      if (Export.Ecrites > 0) AjoutOctet(Sortie, '\n');
      if (ValeurAEchapper(Citation.Texte)) {
        const std::string echappe = EchappementValeur(Citation.Texte);
        TVueCitation vue = Citation;
        vue.Texte = echappe;
        AjoutFormeAffichage(Sortie, vue);
      } else {
        AjoutFormeAffichage(Sortie, Citation);
      }
      break;
    case TFormat::Fortune:
      AjoutFortune(Sortie, Citation);
      break;
    case TFormat::Csv:
      AjoutCsv(Sortie, Citation, Export.Separateur);
      break;
    case TFormat::Json:
      // One object per line; the comma closes the line before the next one.
      if (Export.Ecrites > 0) AjoutOctets(Sortie, ",\n");
      ObjetJson(Export, Sortie, Citation);
      break;
    case TFormat::Jsonl:
      ObjetJson(Export, Sortie, Citation);
      AjoutOctet(Sortie, '\n');
      break;
    case TFormat::Html:
      AjoutArticleHtml(Sortie, Citation);
      break;
    case TFormat::Aucun:
      break;
  }
  ++Export.Ecrites;
  return std::nullopt;
}

void FinExport(TExport& Export, TSortie& Sortie) {
  if (Export.Format == TFormat::Json) AjoutOctets(Sortie, Export.Ecrites > 0 ? "\n]\n" : "]\n");
  if (Export.Format == TFormat::Html) FinHtml(Sortie, Export.Ecrites);
}
