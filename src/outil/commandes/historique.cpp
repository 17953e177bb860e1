// historique N|@REF: a quotation's life in the history of the work tree
// that holds the collection — each commit that added, changed or removed
// it, with its date and author, and the change as a diff of the texte form.
// The quotation is followed from commit to parent with the merge's own
// comparison (fusion.hpp): unchanged, it moves to its place in the parent;
// changed in place, the parent's version is the one before. Only the
// commits that changed the collection are read (git log names them), each
// blob once through one git cat-file, and only imprints are held.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/systeme.hpp"
#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/git.hpp"
#include "outil/commun/references.hpp"
#include "outil/formats/texte.hpp"
#include "outil/fusion/fusion.hpp"
#include "storage/descripteur.hpp"
#include "storage/format_fichier.hpp"
#include "storage/lecteur_citations.hpp"

namespace {

// A commit that changed the collection; its parents those that changed it
// before (git rewrites them so).
struct TCommit {
  std::string Sha;
  std::vector<std::string> Parents;
  std::string Date, Auteur;
};

struct TChamps {
  std::string Texte, Opus, Clefs;
  std::uint16_t Page = 0;
};

// The collection as one commit holds it: its bytes, where each record
// begins, and the imprint of each quotation.
struct TVersion {
  std::string Octets;
  std::vector<std::size_t> Debuts;
  std::vector<TEmpreinte> Empreintes;
};

// git cat-file --batch, kept running: each commit's blob asked for in turn.
struct TLot {
  pid_t Enfant = -1;
  TDescripteur Demandes, Reponses;
  std::string Tampon;
  std::size_t Debut = 0;

  TLot() = default;
  TLot(const TLot&) = delete;
  TLot& operator=(const TLot&) = delete;
  ~TLot() {
    Demandes = TDescripteur();  // its end of input: it stops
    if (Enfant > 0) {
      int statut = 0;
      RepetitionEintr([&] { return waitpid(Enfant, &statut, 0); });
    }
  }
};

bool LancementLot(const std::string& racine, TLot& lot) {
  int entree[2], sortie[2];
  if (pipe2(entree, O_CLOEXEC) != 0) return false;
  lot.Demandes = TDescripteur(entree[1]);
  TDescripteur entreeLue(entree[0]);
  if (pipe2(sortie, O_CLOEXEC) != 0) return false;
  lot.Reponses = TDescripteur(sortie[0]);
  // Blobs as large as the collection: a wide pipe spares a switch per 64 KiB.
  fcntl(sortie[0], F_SETPIPE_SZ, 1 << 20);
  TDescripteur sortieEcrite(sortie[1]);
  std::string mots[] = {"git", "-C", racine, "cat-file", "--batch"};
  char* argv[] = {mots[0].data(), mots[1].data(), mots[2].data(),
                  mots[3].data(), mots[4].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, entreeLue.Fd, 0);
  posix_spawn_file_actions_adddup2(&actions, sortieEcrite.Fd, 1);
  const int lancement = posix_spawnp(&lot.Enfant, "git", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (lancement != 0) lot.Enfant = -1;
  return lancement == 0;
}

// More bytes from git into the buffer; false at its end.
bool Remplissage(TLot& lot) {
  if (lot.Debut > 0) {
    lot.Tampon.erase(0, lot.Debut);
    lot.Debut = 0;
  }
  char tampon[65536];
  const std::ptrdiff_t lu = LectureFichier(lot.Reponses.Fd, tampon);
  if (lu <= 0) return false;
  lot.Tampon.append(tampon, static_cast<std::size_t>(lu));
  return true;
}

std::optional<std::string> LigneLot(TLot& lot) {
  for (;;) {
    const std::size_t fin = lot.Tampon.find('\n', lot.Debut);
    if (fin != std::string::npos) {
      std::string ligne = lot.Tampon.substr(lot.Debut, fin - lot.Debut);
      lot.Debut = fin + 1;
      return ligne;
    }
    if (!Remplissage(lot)) return std::nullopt;
  }
}

// Size bytes of the answer, then its closing line end.
bool CopieLot(TLot& lot, std::size_t taille, std::string& octets) {
  octets.resize(taille);
  std::size_t rempli = std::min(taille, lot.Tampon.size() - lot.Debut);
  std::memcpy(octets.data(), lot.Tampon.data() + lot.Debut, rempli);
  lot.Debut += rempli;
  // The rest straight into the bytes, past the small buffer.
  while (rempli < taille) {
    const std::ptrdiff_t lu =
        LectureFichier(lot.Reponses.Fd, std::span<char>(octets.data() + rempli, taille - rempli));
    if (lu <= 0) return false;
    rempli += static_cast<std::size_t>(lu);
  }
  const std::optional<std::string> fin = LigneLot(lot);
  return fin && fin->empty();
}

std::uint32_t Entier(const char* p, std::size_t octets) noexcept {
  std::uint32_t valeur = 0;
  for (std::size_t i = 0; i < octets; ++i)
    valeur |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return valeur;
}

// A record's texts and page, read at Position in the bytes as the file
// format lays them out; its length, 0 when it does not fit or is not sound.
std::size_t Enregistrement(std::string_view octets, std::size_t position, TVueCitation& vue) {
  const std::size_t reste = octets.size() - position;
  const char* r = octets.data() + position;
  if (reste < SurcoutEnregistrement) return 0;
  const std::size_t t = Entier(r, TailleLongueur);
  if (t > TailleTexteMax || reste < TailleEnregistrement(t, 0, 0)) return 0;
  const std::size_t o = Entier(r + PositionLongueurOpus(t), TailleLongueur);
  if (o > TailleTexteMax || reste < TailleEnregistrement(t, o, 0)) return 0;
  const std::size_t c = Entier(r + PositionLongueurClefs(t, o), TailleLongueur);
  if (c > TailleTexteMax || reste < TailleEnregistrement(t, o, c)) return 0;
  vue.Texte = std::string_view(r + PositionTexte, t);
  vue.Opus = std::string_view(r + PositionOpus(t), o);
  vue.Page = static_cast<std::uint16_t>(Entier(r + PositionPage(t, o), TaillePage));
  vue.Clefs = std::string_view(r + PositionClefs(t, o), c);
  return TailleEnregistrement(t, o, c);
}

// The records from Position up to Fin, their places and imprints appended;
// false unless they end exactly there.
bool Decoupage(TVersion& v, std::size_t position, std::size_t fin) {
  TVueCitation vue;
  while (position < fin) {
    const std::size_t taille = Enregistrement(v.Octets, position, vue);
    if (taille == 0) return false;
    v.Debuts.push_back(position);
    v.Empreintes.push_back(EmpreinteVue(vue));
    position += taille;
  }
  return position == fin;
}

// The places and imprints of a version's records; those it shares with
// Voisine (the bytes before and after the change) taken from it, so that a
// commit changing one quotation of a large collection costs a comparison of
// bytes, not the imprints of them all. False when it is not sound.
bool Preparation(TVersion& v, const TVersion* voisine) {
  const std::string& o = v.Octets;
  if (o.empty()) return true;
  if (o.size() < TailleCompte) return false;
  const std::size_t compte = Entier(o.data(), TailleCompte);
  bool fait = false;
  if (voisine != nullptr && voisine->Octets.size() >= TailleCompte) {
    const std::string& a = voisine->Octets;
    const std::size_t commun = std::min(a.size(), o.size()) - TailleCompte;
    // By blocks first: memcmp runs at the speed of memory.
    constexpr std::size_t Bloc = 4096;
    std::size_t prefixe = 0;
    while (prefixe + Bloc <= commun && std::memcmp(a.data() + TailleCompte + prefixe,
                                                   o.data() + TailleCompte + prefixe, Bloc) == 0)
      prefixe += Bloc;
    while (prefixe < commun && a[TailleCompte + prefixe] == o[TailleCompte + prefixe]) ++prefixe;
    std::size_t suffixe = 0;
    while (suffixe + Bloc <= commun - prefixe &&
           std::memcmp(a.data() + a.size() - suffixe - Bloc, o.data() + o.size() - suffixe - Bloc,
                       Bloc) == 0)
      suffixe += Bloc;
    while (suffixe < commun - prefixe && a[a.size() - 1 - suffixe] == o[o.size() - 1 - suffixe])
      ++suffixe;
    const std::vector<std::size_t>& d = voisine->Debuts;
    const std::size_t n = d.size();
    // Records wholly in the common start, then wholly in the common end.
    auto fin = [&](std::size_t i) { return i + 1 < n ? d[i + 1] : a.size(); };
    // Record i ends where i + 1 begins: those before the first that begins
    // past the common start end within it.
    std::size_t avant = static_cast<std::size_t>(
        std::upper_bound(d.begin(), d.end(), TailleCompte + prefixe) - d.begin());
    if (avant > 0 && fin(avant - 1) > TailleCompte + prefixe) --avant;
    const auto premiereFin =
        static_cast<std::size_t>(std::lower_bound(d.begin() + static_cast<std::ptrdiff_t>(avant),
                                                  d.end(), a.size() - suffixe) -
                                 d.begin());
    const std::size_t apres = n - premiereFin;
    v.Debuts.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(avant));
    v.Empreintes.assign(voisine->Empreintes.begin(),
                        voisine->Empreintes.begin() + static_cast<std::ptrdiff_t>(avant));
    const std::size_t debut = avant > 0 ? fin(avant - 1) : TailleCompte;
    const std::size_t reprise = apres > 0 ? o.size() - (a.size() - d[n - apres]) : o.size();
    if (reprise >= debut && Decoupage(v, debut, reprise)) {
      for (std::size_t i = n - apres; i < n; ++i) {
        v.Debuts.push_back(d[i] - a.size() + o.size());
        v.Empreintes.push_back(voisine->Empreintes[i]);
      }
      fait = true;
    } else {
      v.Debuts.clear();
      v.Empreintes.clear();
    }
  }
  if (!fait && !Decoupage(v, TailleCompte, o.size())) return false;
  return v.Empreintes.size() == compte;
}

// The fields of quotation Numero (from 0), each text up to its first zero byte.
TChamps ChampsVersion(const TVersion& v, std::size_t numero) {
  TVueCitation vue;
  if (numero >= v.Debuts.size() || Enregistrement(v.Octets, v.Debuts[numero], vue) == 0) return {};
  auto cut = [](std::string_view t) { return std::string(t.substr(0, t.find('\0'))); };
  return {cut(vue.Texte), cut(vue.Opus), cut(vue.Clefs), vue.Page};
}

// Within a change of unequal sides, which quotation of the other side
// [Debut, Fin) is the one before (or after) this one: the closest in its
// fields, its text above all; none that shares its text or its opus.
std::optional<std::size_t> Appariement(const TVersion& autre, std::size_t debut, std::size_t fin,
                                       const TChamps& champs) {
  std::optional<std::size_t> choisie;
  int meilleur = 1;
  for (std::size_t i = 0; debut + i < fin; ++i) {
    const TChamps c = ChampsVersion(autre, debut + i);
    const int score = (c.Texte == champs.Texte ? 8 : 0) + (c.Opus == champs.Opus ? 4 : 0) +
                      (c.Clefs == champs.Clefs ? 2 : 0) + (c.Page == champs.Page ? 1 : 0);
    if (score > meilleur) {
      meilleur = score;
      choisie = debut + i;
    }
  }
  if (meilleur < 4) return std::nullopt;
  return choisie;
}

// Where quotation I of Cote stood in Base: unchanged (Ancienne its place),
// changed in place (Ancienne the version before it), or new.
struct TPlace {
  enum { Inchangee, Changee, Nouvelle } Genre;
  std::size_t Ancienne = 0;
  TMorceau Morceau{};  // the change that holds it, when it is not unchanged
};

// Where quotation I of one side of the changes stood on the other: its
// bounds in each piece are Ici and La (B0/B1 or S0/S1).
TPlace PlaceAutreCote(const std::vector<TMorceau>& morceaux, std::size_t i,
                      std::uint32_t TMorceau::*IciDebut, std::uint32_t TMorceau::*IciFin,
                      std::uint32_t TMorceau::*LaDebut, std::uint32_t TMorceau::*LaFin) {
  std::int64_t decalage = 0;  // the other side's position minus this one's, outside the changes
  for (const TMorceau& m : morceaux) {
    if (i < m.*IciDebut) break;
    if (i < m.*IciFin) {
      const std::size_t k = i - m.*IciDebut;
      if (k < m.*LaFin - m.*LaDebut) return {TPlace::Changee, m.*LaDebut + k, m};
      return {TPlace::Nouvelle, 0, m};
    }
    decalage = static_cast<std::int64_t>(m.*LaFin) - m.*IciFin;
  }
  return {TPlace::Inchangee, static_cast<std::size_t>(static_cast<std::int64_t>(i) + decalage)};
}

TPlace PlaceAvant(std::span<const TEmpreinte> base, std::span<const TEmpreinte> cote,
                  std::size_t i) {
  return PlaceAutreCote(Differences(base, cote), i, &TMorceau::S0, &TMorceau::S1, &TMorceau::B0,
                        &TMorceau::B1);
}

// Where quotation I of Base went in Cote: the same, unchanged or changed in
// place (Ancienne its place then), or removed (Nouvelle).
TPlace PlaceApres(std::span<const TEmpreinte> base, std::span<const TEmpreinte> cote,
                  std::size_t i) {
  return PlaceAutreCote(Differences(base, cote), i, &TMorceau::B0, &TMorceau::B1, &TMorceau::S0,
                        &TMorceau::S1);
}

// The same, the pairing inside a change of unequal sides made by the
// fields: "un, deux" become "deux, revu" is the second one changed.
// A change of unequal sides (Debut to Fin of Parmi) paired by the fields of
// quotation I of Vu, where they match one of its quotations.
TPlace AppariementChamps(const TPlace& p, const TVersion& Parmi, std::size_t Debut, std::size_t Fin,
                         const TVersion& Vu, std::size_t i) {
  const TMorceau& m = p.Morceau;
  if (p.Genre == TPlace::Inchangee || Fin == Debut || m.B1 - m.B0 == m.S1 - m.S0) return p;
  if (auto a = Appariement(Parmi, Debut, Fin, ChampsVersion(Vu, i)))
    return {TPlace::Changee, *a, m};
  return p;
}

TPlace PlaceAvantChamps(const TVersion& base, const TVersion& cote, std::size_t i) {
  const TPlace p = PlaceAvant(base.Empreintes, cote.Empreintes, i);
  return AppariementChamps(p, base, p.Morceau.B0, p.Morceau.B1, cote, i);
}

TPlace PlaceApresChamps(const TVersion& base, const TVersion& cote, std::size_t i) {
  const TPlace p = PlaceApres(base.Empreintes, cote.Empreintes, i);
  return AppariementChamps(p, cote, p.Morceau.S0, p.Morceau.S1, base, i);
}

// The collection in the work tree, read whole under its shared lock.
std::optional<std::string> LectureEntiere(const std::string& chemin, TVersion& v) {
  auto lecteur = std::make_unique<TLecteurCitations>();
  if (OuvertureLecteur(chemin.c_str(), *lecteur) != TOuvertureLecteur::Ouvert)
    return "le recueil " + chemin + " ne peut pas être lu (" +
           RaisonErreur(lecteur->Erreur.Numero) + ")";
  const auto taille = static_cast<std::size_t>(lecteur->Etat.st_size);
  v.Octets.resize(taille);
  for (std::size_t lus = 0; lus < taille;) {
    const std::ptrdiff_t n = LectureFichierA(
        lecteur->Fichier.Fd, std::span<char>(v.Octets.data() + lus, taille - lus), lus);
    if (n <= 0) return "le recueil " + chemin + " ne peut pas être lu en entier";
    lus += static_cast<std::size_t>(n);
  }
  if (!Preparation(v, nullptr))
    return "le recueil " + chemin + " est abîmé (citations-outil verifier)";
  return std::nullopt;
}

struct TEvenement {
  const TCommit* Commit;  // null: not committed yet
  const char* Genre;      // "ajoutée", "modifiée", "supprimée"
  std::optional<TChamps> Avant, Apres;
};

class THistorique {
 public:
  THistorique(TContexte& contexte) : c_(contexte) {}
  int Execution();

 private:
  TContexte& c_;
  TDepotGit depot_;
  std::vector<TCommit> commits_;
  std::map<std::string, std::size_t> places_;  // sha: its place in commits_
  TLot lot_;
  std::vector<std::pair<std::string, std::shared_ptr<TVersion>>> cache_;
  std::vector<TEvenement> evenements_;
  std::optional<std::string> defaut_;

  std::optional<std::string> Journal();
  std::shared_ptr<TVersion> Version(const std::string& sha);
  void Suivi(std::size_t commit, std::size_t numero);
  void Suite(std::size_t commit, std::size_t numero);
  void Affichage();
  std::string FormeTexte(const TChamps& champs);
};

// The commits that changed the collection, the latest first, each before its parents.
std::optional<std::string> THistorique::Journal() {
  const std::string mots[] = {"log",
                              "--topo-order",
                              "--parents",
                              "--format=%H%x1f%P%x1f%ad%x1f%an",
                              "--date=format:%Y-%m-%d %H:%M",
                              "--",
                              depot_.Recueil};
  const TResultatGit r = ExecutionGit(depot_.Racine, mots);
  if (!r.Reussi()) return EchecGit(mots, r);
  for (std::string_view reste = r.Sortie; !reste.empty();) {
    const std::size_t fin = reste.find('\n');
    std::string_view ligne = reste.substr(0, fin);
    reste = fin == std::string_view::npos ? std::string_view() : reste.substr(fin + 1);
    std::vector<std::string> champs;
    for (std::size_t d = 0;;) {
      const std::size_t f = ligne.find('\x1f', d);
      champs.emplace_back(ligne.substr(d, f - d));
      if (f == std::string_view::npos) break;
      d = f + 1;
    }
    if (champs.size() != 4) continue;
    TCommit commit{champs[0], {}, champs[2], champs[3]};
    for (std::size_t d = 0; d < champs[1].size();) {
      std::size_t f = champs[1].find(' ', d);
      if (f == std::string::npos) f = champs[1].size();
      if (f > d) commit.Parents.push_back(champs[1].substr(d, f - d));
      d = f + 1;
    }
    places_[commit.Sha] = commits_.size();
    commits_.push_back(std::move(commit));
  }
  return std::nullopt;
}

// The collection at a commit (an empty one where the commit has none); null
// when git cannot give it or it is not sound (defaut_ says why).
std::shared_ptr<TVersion> THistorique::Version(const std::string& sha) {
  for (const auto& [cle, version] : cache_) {
    if (cle == sha) return version;
  }
  // The oldest of the versions kept, when nothing else holds it, lends its
  // memory: a fresh block of the collection's size each time costs its page faults.
  std::shared_ptr<TVersion> version;
  if (cache_.size() == 3 && cache_.front().second.use_count() == 1) {
    version = std::move(cache_.front().second);
    cache_.erase(cache_.begin());
    version->Octets.clear();
    version->Debuts.clear();
    version->Empreintes.clear();
  } else {
    version = std::make_shared<TVersion>();
  }
  const std::string demande = sha + ":" + depot_.Recueil + "\n";
  const std::optional<std::string> entete =
      EcritureComplete(lot_.Demandes.Fd, demande) ? LigneLot(lot_) : std::nullopt;
  if (!entete) {
    defaut_ = "git cat-file --batch a cessé de répondre";
    return nullptr;
  }
  if (!entete->ends_with(" missing")) {
    const std::size_t espace = entete->rfind(' ');
    const std::size_t taille = std::strtoull(entete->c_str() + espace + 1, nullptr, 10);
    if (!CopieLot(lot_, taille, version->Octets)) {
      defaut_ = "la version de " + sha.substr(0, 7) + " ne peut pas être lue";
      return nullptr;
    }
    // The version read last is the closest: a parent or a child.
    if (!Preparation(*version, cache_.empty() ? nullptr : cache_.back().second.get())) {
      defaut_ = "le recueil du commit " + sha.substr(0, 7) + " est abîmé";
      return nullptr;
    }
  }
  // A quotation is followed from a commit to a parent: three versions are enough.
  if (cache_.size() == 3) cache_.erase(cache_.begin());
  cache_.emplace_back(sha, version);
  return version;
}

// The quotation Numero (from 0) of commits_[Commit], followed back to its addition.
void THistorique::Suivi(std::size_t commit, std::size_t numero) {
  for (;;) {
    const TCommit& c = commits_[commit];
    const std::shared_ptr<TVersion> ici = Version(c.Sha);
    if (!ici) return;
    std::optional<TPlace> premiere;
    std::size_t parentPremier = 0;
    bool suivie = false;
    for (const std::string& parent : c.Parents) {
      const auto place = places_.find(parent);
      if (place == places_.end()) continue;
      const std::shared_ptr<TVersion> avant = Version(parent);
      if (!avant) return;
      const TPlace p = PlaceAvantChamps(*avant, *ici, numero);
      if (p.Genre == TPlace::Inchangee) {
        commit = place->second;
        numero = p.Ancienne;
        suivie = true;
        break;
      }
      if (!premiere) {
        premiere = p;
        parentPremier = place->second;
      }
    }
    if (suivie) continue;
    const TChamps apres = ChampsVersion(*ici, numero);
    if (!premiere || premiere->Genre == TPlace::Nouvelle) {
      evenements_.push_back({&c, "ajoutée", std::nullopt, apres});
      return;
    }
    const std::shared_ptr<TVersion> avant = Version(commits_[parentPremier].Sha);
    if (!avant) return;
    evenements_.push_back({&c, "modifiée", ChampsVersion(*avant, premiere->Ancienne), apres});
    commit = parentPremier;
    numero = premiere->Ancienne;
  }
}

// The quotation Numero (from 0) of commits_[Commit], a version the
// collection no longer has, followed forward to its removal.
void THistorique::Suite(std::size_t commit, std::size_t numero) {
  std::vector<TEvenement> suite;  // oldest first
  for (;;) {
    std::size_t enfant = commit;
    for (std::size_t k = commit; k-- > 0;) {
      const auto& parents = commits_[k].Parents;
      if (std::find(parents.begin(), parents.end(), commits_[commit].Sha) != parents.end()) {
        enfant = k;
        break;
      }
    }
    const std::shared_ptr<TVersion> ici = Version(commits_[commit].Sha);
    if (!ici) return;
    const TChamps avant = ChampsVersion(*ici, numero);
    if (enfant == commit) {  // in the last commit, gone from the work tree since
      suite.push_back({nullptr, "supprimée", avant, std::nullopt});
      break;
    }
    const std::shared_ptr<TVersion> apres = Version(commits_[enfant].Sha);
    if (!apres) return;
    const TPlace p = PlaceApresChamps(*ici, *apres, numero);
    if (p.Genre == TPlace::Nouvelle) {
      suite.push_back({&commits_[enfant], "supprimée", avant, std::nullopt});
      break;
    }
    if (p.Genre == TPlace::Changee) {
      suite.push_back({&commits_[enfant], "modifiée", avant, ChampsVersion(*apres, p.Ancienne)});
    }
    commit = enfant;
    numero = p.Ancienne;
  }
  evenements_.insert(evenements_.end(), suite.rbegin(), suite.rend());
}

// The texte form of a quotation, as exporter writes it (visible on a terminal).
std::string THistorique::FormeTexte(const TChamps& champs) {
  TDescripteur fichier(memfd_create("citations-forme", MFD_CLOEXEC));
  if (!fichier.Valide()) return {};
  TSortie sortie = OuvertureSortie(fichier.Fd);
  sortie.Visible = c_.Sortie.Visible;
  AjoutFormeAffichage(sortie, {0, champs.Texte, champs.Opus, champs.Clefs, champs.Page});
  VidageSortie(sortie);
  std::string texte;
  struct stat etat {};
  if (fstat(fichier.Fd, &etat) != 0) return {};
  texte.resize(static_cast<std::size_t>(etat.st_size));
  if (LectureFichierA(fichier.Fd, texte, 0) != etat.st_size) return {};
  return texte;
}

std::vector<std::string> Lignes(const std::string& texte) {
  std::vector<std::string> lignes;
  for (std::size_t d = 0; d < texte.size();) {
    std::size_t f = texte.find('\n', d);
    if (f == std::string::npos) f = texte.size();
    lignes.push_back(texte.substr(d, f - d));
    d = f + 1;
  }
  return lignes;
}

// The events oldest first, each a heading and the texte form's diff.
void THistorique::Affichage() {
  PaginationSortie(c_.Sortie);
  bool premier = true;
  for (auto e = evenements_.rbegin(); e != evenements_.rend(); ++e) {
    std::string texte = premier ? "" : "\n";
    premier = false;
    texte += e->Commit != nullptr
                 ? e->Commit->Sha.substr(0, 7) + " " + e->Commit->Date + " " + e->Commit->Auteur
                 : std::string("pas encore enregistrée");
    texte += std::string(" : ") + e->Genre + "\n";
    const std::vector<std::string> avant = e->Avant ? Lignes(FormeTexte(*e->Avant)) : Lignes("");
    const std::vector<std::string> apres = e->Apres ? Lignes(FormeTexte(*e->Apres)) : Lignes("");
    if (avant.size() == apres.size()) {
      for (std::size_t i = 0; i < avant.size(); ++i) {
        texte +=
            avant[i] == apres[i] ? " " + avant[i] + "\n" : "-" + avant[i] + "\n+" + apres[i] + "\n";
      }
    } else {
      for (const std::string& l : avant) texte += "-" + l + "\n";
      for (const std::string& l : apres) texte += "+" + l + "\n";
    }
    AjoutOctets(c_.Sortie, texte);
  }
}

int THistorique::Execution() {
  const TArguments& arguments = c_.Arguments;
  if (auto message = DepotRecueil(arguments.Fichier, depot_)) return c_.Echec(*message);
  if (auto message = Journal()) return c_.Echec(*message);
  if (commits_.empty()) {
    return c_.Echec("aucun commit n'enregistre " + depot_.Recueil +
                    " ; citations-outil synchroniser l'enregistre");
  }
  if (!LancementLot(depot_.Racine, lot_))
    return c_.Echec("git cat-file --batch ne peut pas être lancé");

  // The quotation in the work tree, by its number or reference.
  std::vector<TPlageNumeros> plages = arguments.Plages;
  if (!arguments.ReferenceHistorique.empty()) plages = {{0, 0, arguments.ReferenceHistorique}};
  const std::optional<TRefusReferences> refus =
      ResolutionReferences(arguments.Fichier, arguments.Origine, plages);
  if (refus && !refus->Inconnue)
    return refus->Usage ? c_.Usage(refus->Message) : c_.Echec(refus->Message);

  if (!refus) {
    TVersion ici;
    if (auto message = LectureEntiere(arguments.Fichier, ici)) return c_.Echec(*message);
    const std::vector<TEmpreinte>& actuelles = ici.Empreintes;
    const auto total = static_cast<std::int32_t>(actuelles.size());
    std::int32_t numero = plages[0].Debut == NumeroDerniere ? total : plages[0].Debut;
    if (numero < 1 || numero > total) {
      return c_.Echec("la citation " + std::to_string(numero) +
                      " n'existe pas : le recueil en compte " + std::to_string(total));
    }
    const std::shared_ptr<TVersion> tete = Version(commits_[0].Sha);
    if (!tete) return c_.Echec(*defaut_);
    const auto n = static_cast<std::size_t>(numero - 1);
    const TPlace p = PlaceAvantChamps(*tete, ici, n);
    if (p.Genre != TPlace::Inchangee) {
      evenements_.push_back({nullptr, p.Genre == TPlace::Changee ? "modifiée" : "ajoutée",
                             p.Genre == TPlace::Changee
                                 ? std::optional(ChampsVersion(*tete, p.Ancienne))
                                 : std::nullopt,
                             ChampsVersion(ici, n)});
    }
    if (p.Genre != TPlace::Nouvelle) Suivi(0, p.Ancienne);
  } else {
    // Gone from the collection: the latest commit that has it, and the one after, which removed it.
    const std::string& reference = arguments.ReferenceHistorique;
    bool trouvee = false;
    for (std::size_t i = 0; i < commits_.size() && !trouvee; ++i) {
      const std::shared_ptr<TVersion> v = Version(commits_[i].Sha);
      if (!v) return c_.Echec(*defaut_);
      for (std::size_t j = 0; j < v->Empreintes.size(); ++j) {
        if (!ReferenceCommencePar(v->Empreintes[j], reference)) continue;
        Suite(i, j);
        Suivi(i, j);
        trouvee = true;
        break;
      }
    }
    if (!trouvee)
      return c_.Usage("aucune citation n'a la référence @" + reference + ", ni ne l'a eue");
  }
  if (defaut_) return c_.Echec(*defaut_);
  Affichage();
  return StatutSucces;
}

}  // namespace

std::optional<std::string> VerificationHistorique(TArguments& Arguments) {
  const std::string unSeul = "historique attend un seul numéro ou une seule référence";
  if (Arguments.Positionnels.empty()) return unSeul;
  if (auto message = LecturePlages(Arguments.Positionnels, "historique", Arguments.Plages))
    return message;
  if (Arguments.Plages.size() != 1 || Arguments.Plages[0].Debut != Arguments.Plages[0].Fin)
    return unSeul;
  // Resolved by the command itself: a reference may name a quotation the
  // collection no longer has.
  Arguments.ReferenceHistorique = std::move(Arguments.Plages[0].Reference);
  Arguments.Plages[0].Reference.clear();
  return std::nullopt;
}

int Historique(TContexte& Contexte) {
  return THistorique(Contexte).Execution();
}
