// verifier: the strict reading of the collection file, and its verdict:
// on standard output for a sound file, on standard error for any other.
#include <simdjson.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/index_fortune.hpp"
#include "outil/formats/json.hpp"
#include "storage/format_fichier.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/sauvegarde.hpp"

namespace {

// Beyond these, only their number: a file of many such quotations says so in one line.
constexpr std::int64_t AvertissementsDetailles = 20;

void AjoutLigne(TSortie& sortie, std::string_view ligne) {
  AjoutOctets(sortie, ligne);
  AjoutOctet(sortie, '\n');
}

class TVerification {
 public:
  TVerification(TContexte& contexte, const std::string& chemin)
      : contexte_(contexte), chemin_(chemin) {}

  // Each lot of the reading looked at whole once (Lot); its quotations one by
  // one only when the lot holds what one of them might be refused for.
  void Lot(std::string_view textes) {
    pourcent_ = std::memchr(textes.data(), '%', textes.size()) != nullptr;
    utf8_ = simdjson::validate_utf8(textes.data(), textes.size());
  }

  void Citation(const TVueCitation& c) {
    if (pourcent_) {
      if (auto refus = RefusFormat(TFormat::Fortune, c)) Avertissement(c.Numero, "fortune", *refus);
    }
    // The JSON warnings go out by groups of texts of PaquetJson bytes in
    // all, after the fortune warnings of the same group.
    const std::size_t taille = c.Texte.size() + c.Opus.size() + c.Clefs.size() + 3;
    if (paquet_ + taille > PaquetJson) Paquet();
    paquet_ += taille;
    if (!utf8_) {
      if (auto defaut = DefautUtf8Json(c)) json_.emplace_back(c.Numero, *defaut);
    }
  }

  void Fin() {
    Paquet();
    if (avertissements_ > AvertissementsDetailles) {
      contexte_.Avertissement(chemin_ + " : " + std::to_string(avertissements_) +
                              " avertissements en tout, " +
                              std::to_string(AvertissementsDetailles) + " ci-dessus");
    }
  }

 private:
  static constexpr std::size_t PaquetJson = std::size_t{1} << 18;

  void Paquet() {
    for (const auto& [numero, defaut] : json_) {
      std::string message =
          "la citation " + std::to_string(numero) + " a des octets qui ne sont pas de l'UTF-8 : ";
      message += defaut;
      message +=
          " ; les exports json et jsonl les écrivent comme U+FFFD, citations-outil "
          "modifier " +
          std::to_string(numero) + " la corrige";
      Avertissement(message);
    }
    json_.clear();
    paquet_ = 0;
  }

  void Avertissement(std::int32_t numero, std::string_view format, const std::string& refus) {
    Avertissement("la citation " + std::to_string(numero) + " ne peut pas s'exporter au format " +
                  std::string(format) + " : " + refus +
                  " ; corrigez-la, ou exportez-la en csv ou en texte");
  }
  void Avertissement(const std::string& message) {
    if (++avertissements_ > AvertissementsDetailles) return;
    contexte_.Avertissement(chemin_ + " : " + message);
  }

  TContexte& contexte_;
  const std::string& chemin_;
  bool pourcent_ = false, utf8_ = true;
  std::size_t paquet_ = 0;
  std::vector<std::pair<std::int32_t, std::string>> json_;
  std::int64_t avertissements_ = 0;
};

// A lot of the reading, in the window of the reader that read it: each lot
// has its reader, so that one thread reads on while the other looks.
struct TLotExamen {
  TLotLu Lot;
  std::unique_ptr<TPlaceLue[]> Places = std::make_unique_for_overwrite<TPlaceLue[]>(PlacesLotMax);
};

void Examen(TVerification& verification, const TLotExamen& examen) {
  const TLotLu& lot = examen.Lot;
  const char* octets = lot.Octets.data();
  verification.Lot({octets, lot.Octets.size()});
  const bool nul = std::memchr(octets, '\0', lot.Octets.size()) != nullptr;
  TVueCitation c;
  for (std::int32_t i = 0; i < lot.Nombre; ++i) {
    const TPlaceLue& place = examen.Places[static_cast<std::size_t>(i)];
    const char* r = octets + place.Debut;
    c.Numero = lot.Premier + i;
    c.Texte = TexteEnregistrement(r, place.T);
    c.Opus = OpusEnregistrement(r, place.T, place.O);
    c.Clefs = ClefsEnregistrement(r, place.T, place.O, place.C);
    c.Page = place.Page;
    if (nul) CoupeAuNul(c);
    verification.Citation(c);
  }
}

// The reading on this thread, the look at what it read on another: the
// file's bytes copied by the kernel and their checks overlap in time.
class TExamenParallele {
 public:
  static constexpr std::size_t NbLots = 16;

  // Below this size, a second thread and its readers cost more than they save.
  static constexpr std::int64_t TailleParallele = std::int64_t{16} << 20;

  explicit TExamenParallele(TVerification& verification) : verification_(verification) {}
  ~TExamenParallele() { Arret(); }

  // The lot to read next, once the other thread has done with it, and its reader.
  TLotExamen& Libre() {
    if (fil_.joinable()) {
      std::unique_lock<std::mutex> verrou(mutex_);
      libre_.wait(verrou, [&] { return donnees_ - vues_ < NbLots || echec_; });
    }
    return lots_[donnees_ % NbLots];
  }
  // The reader of the lot to read next (the first is put in by the caller).
  std::unique_ptr<TLecteurCitations>& Courant() noexcept { return lecteurs_[donnees_ % nb_]; }
  TLecteurCitations& Lecteur() noexcept { return *Courant(); }
  // The reading handed on to that reader from the one of the lot before.
  void Relais() noexcept {
    if (nb_ > 1) RelaisLecture(*lecteurs_[(donnees_ + nb_ - 1) % nb_], Lecteur());
  }

  void Remise() {
    if (!fil_.joinable()) {
      Examen(verification_, lots_[donnees_ % NbLots]);  // no second thread: in turn
      ++donnees_;
      return;
    }
    // Each thread woken only when half the tranches wait for it: a wake for
    // each would cost more than the look at a tranche.
    bool reveil = false;
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      reveil = ++donnees_ - vues_ >= NbLots / 2;
    }
    if (reveil) pleine_.notify_one();
  }

  // The first reader in place; for a file of Taille bytes.
  void Debut(std::int64_t Taille) {
    if (Taille < TailleParallele) return;
    for (std::size_t k = 1; k < NbLots; ++k) lecteurs_[k] = std::make_unique<TLecteurCitations>();
    nb_ = NbLots;
    try {
      fil_ = std::thread([this] { Boucle(); });
    } catch (const std::system_error&) {
      // No thread to be had: the looks are taken in turn with the reading.
    }
  }

  // Waits for every tranche to be looked at; what the other thread threw, thrown here.
  void Fin() {
    Arret();
    if (erreur_) std::rethrow_exception(std::exchange(erreur_, nullptr));
  }

 private:
  void Arret() noexcept {
    if (fil_.joinable()) {
      {
        const std::lock_guard<std::mutex> verrou(mutex_);
        fini_ = true;
      }
      pleine_.notify_one();
      fil_.join();
    }
  }

  void Boucle() noexcept {
    try {
      for (;;) {
        std::size_t indice = 0;
        {
          std::unique_lock<std::mutex> verrou(mutex_);
          pleine_.wait(verrou, [&] { return vues_ < donnees_ || fini_; });
          if (vues_ == donnees_) return;
          indice = vues_ % NbLots;
        }
        Examen(verification_, lots_[indice]);
        bool reveil = false;
        {
          const std::lock_guard<std::mutex> verrou(mutex_);
          reveil = donnees_ - ++vues_ <= NbLots / 2;
        }
        if (reveil) libre_.notify_one();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> verrou(mutex_);
      erreur_ = std::current_exception();
      echec_ = true;
      libre_.notify_one();
    }
  }

  TVerification& verification_;
  std::array<TLotExamen, NbLots> lots_;
  std::array<std::unique_ptr<TLecteurCitations>, NbLots> lecteurs_;
  std::mutex mutex_;
  std::condition_variable pleine_, libre_;
  std::size_t nb_ = 1;  // readers in turn
  std::size_t donnees_ = 0, vues_ = 0;
  bool fini_ = false, echec_ = false;
  std::exception_ptr erreur_;
  std::thread fil_;
};

// A path quoted for a shell line.
std::string Cite(const std::string& Chemin) {
  std::string cite = "'";
  for (const char c : Chemin) cite += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return cite + "'";
}

// The whole copy an earlier version of the program kept at Copie, and the
// line that puts it back: its old contents, without the size, fingerprint
// and mark some versions added after them.
std::string RemiseCopie(const std::string& Copie, const std::string& Fichier) {
  std::string ligne = "cp -- " + Cite(Copie) + " " + Cite(Fichier);
  std::error_code erreur;
  const auto taille = std::filesystem::file_size(Copie, erreur);
  std::array<char, 8> marque{};
  if (std::FILE* f = erreur || taille < 24 ? nullptr : std::fopen(Copie.c_str(), "rb")) {
    if (std::fseek(f, static_cast<long>(taille - 8), SEEK_SET) == 0 &&
        std::fread(marque.data(), 1, marque.size(), f) == marque.size() &&
        std::string_view(marque.data(), marque.size()) == "citentr1")
      ligne += " && truncate -s " + std::to_string(taille - 24) + " -- " + Cite(Fichier);
    (void)std::fclose(f);
  }
  return ligne;
}

// What writes cut short left, said in the verdict: the journal, and what the
// next writing session does with it; and what earlier versions of the
// program left, which nothing acts on any more, with the way to use it.
void ConseilLaisses(const std::string& chemin, TVerdict& verdict) {
  if (const TJournalTrouve journal = JournalCollection(chemin); !journal.Chemin.empty()) {
    // Rolled back, the file is not read for what it holds now.
    if (journal.Retour && verdict.Ligne.ends_with(ConseilDommage))
      verdict.Ligne.resize(verdict.Ligne.size() - ConseilDommage.size());
    verdict.Ligne +=
        journal.Retour
            ? " Une écriture interrompue a laissé son journal, " + journal.Chemin +
                  " : la prochaine écriture du recueil remettra le fichier tel qu'il était avant "
                  "elle."
            : " Un journal qui n'est pas celui de ce fichier, ou incomplet, " + journal.Chemin +
                  " : la prochaine écriture du recueil le retirera sans rien changer au fichier.";
  }
  TCible cible;
  struct stat etat {};
  if (!ResolutionCible(chemin, cible) ||
      lstat((cible.Dossier + "/" + cible.Nom).c_str(), &etat) != 0)
    return;
  const std::string fichier = cible.Dossier + "/" + cible.Nom;
  std::vector<std::string> dossiers = DossiersTemporaires();
  dossiers.insert(dossiers.begin(), cible.Dossier);
  for (const std::string& dossier : dossiers) {
    const std::string copie = dossier + "/" + NomCopieEntiere(etat);
    const std::string note = dossier + "/" + NomNoteAjout(etat);
    struct stat vu {};
    if (lstat(copie.c_str(), &vu) == 0)
      verdict.Ligne += " Une ancienne version a laissé une copie entière du fichier, " + copie +
                       ", que plus rien ne remet en place : si le fichier a perdu des citations, " +
                       RemiseCopie(copie, fichier) + " la remet, puis supprimez-la.";
    if (lstat(note.c_str(), &vu) == 0)
      verdict.Ligne += " Une ancienne version a laissé la note d'un ajout, " + note +
                       ", qui ne sert plus : supprimez-la.";
  }
  std::error_code erreur;
  const std::string prefixe = PrefixeTemporaire(cible.Nom);
  for (const auto& entree : std::filesystem::directory_iterator(cible.Dossier, erreur))
    if (entree.path().filename().string().starts_with(prefixe))
      verdict.Ligne += " Une sauvegarde interrompue a laissé un nouveau fichier inachevé, " +
                       entree.path().string() + ", qui ne sert plus : supprimez-le.";
}

// strfile NOM writes its index in NOM.dat: run on the collection's fortune
// export named after it, it writes over the collection. Nothing when the
// file is not such an index.
std::optional<std::string> VerdictIndexFortune(const std::string& chemin, TOrigineRecueil origine) {
  if (!FichierIndexFortune(chemin)) return std::nullopt;
  std::string ligne = chemin + " n'est pas un recueil : c'est l'index qu'écrit strfile";
  if (!chemin.ends_with(".dat")) return ligne + ", qui a pris sa place.";
  const std::string fortune = chemin.substr(0, chemin.size() - 4);
  ligne +=
      " pour le fichier " + fortune + " (strfile " + fortune + " l'a écrit à la place du recueil).";
  struct stat etat {};
  if (stat(fortune.c_str(), &etat) != 0) {
    return ligne + " " + fortune +
           ", dont il est l'index, n'est pas là : le recueil ne s'en refait pas.";
  }
  const std::string fichier = origine == TOrigineRecueil::Option ? " --fichier " + chemin : "";
  const std::string commande = "mettez l'index de côté (mv " + chemin + " " + chemin +
                               ".strfile), puis citations-outil" + fichier +
                               " importer --format fortune " + fortune;
  if (!IndexDeFichierFortune(chemin, fortune))
    return ligne + " " + fortune + " a changé depuis : " + commande +
           " en reprend ce qu'il contient.";
  return ligne + " Le recueil se refait de " + fortune + " : " + commande +
         " ; d'un export fortune du recueil, il revient octet pour octet.";
}

}  // namespace

int Verifier(TContexte& Contexte) {
  const std::string& chemin = Contexte.Arguments.Fichier;
  TLectureRecueil lecture;
  // Read as it stands: the verdict names a journal, the next writer acts on it.
  if (OuvertureRecueil(chemin, Contexte.Arguments.Origine, lecture, false)) {
    if (auto index = VerdictIndexFortune(chemin, Contexte.Arguments.Origine))
      return Contexte.Echec(*index);
    return Contexte.Echec(
        Verification(chemin, Contexte.Arguments.Origine, lecture.Ouverture).Ligne);
  }
  // Quotations some export cannot carry: not damage, but worth knowing.
  TVerification verification(Contexte, chemin);
  {
    TExamenParallele examen(verification);
    const std::int64_t taille = lecture.Lecteur->Etat.st_size;
    std::swap(examen.Courant(), lecture.Lecteur);
    examen.Debut(taille);
    DebutProgression(Contexte.Sortie.Progression, "verifier",
                     static_cast<std::uint64_t>(std::max<std::int64_t>(taille, 0)),
                     Contexte.Arguments.Silencieux);
    for (bool premier = true;; premier = false) {
      TLotExamen& suivant = examen.Libre();
      TLecteurCitations& lecteur = examen.Lecteur();
      if (!premier) examen.Relais();
      const std::span<TPlaceLue> places(suivant.Places.get(), PlacesLotMax);
      lecture.Issue = LotSuivant(lecteur, suivant.Lot, places);
      if (lecture.Issue != TLecture::Enregistrement) {
        // The reader that stopped says why, after the looks are done.
        examen.Fin();
        std::swap(examen.Courant(), lecture.Lecteur);
        break;
      }
      ReleveLot(lecture, suivant.Lot, suivant.Places.get());
      lecture.NbLus = suivant.Lot.Premier + suivant.Lot.Nombre - 1;
      lecture.OctetsLus = suivant.Lot.Position + suivant.Lot.Octets.size();
      ActualisationProgression(Contexte.Sortie.Progression, lecture.OctetsLus);
      examen.Remise();
    }
  }
  verification.Fin();
  if (lecture.Issue == TLecture::Fin) IndexApresLecture(lecture);
  const TRapportChargement rapport = RapportRecueil(lecture);
  TVerdict verdict = Verification(chemin, Contexte.Arguments.Origine, rapport);
  ConseilLaisses(chemin, verdict);
  if (!verdict.Sain) {
    if (auto index = VerdictIndexFortune(chemin, Contexte.Arguments.Origine))
      return Contexte.Echec(*index);
    return Contexte.Echec(verdict.Ligne);
  }
  AjoutLigne(Contexte.Sortie, verdict.Ligne);
  return StatutSucces;
}
