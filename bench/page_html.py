#!/usr/bin/env python3
"""The web page of a generated collection (100,000 quotations unless told):
the export's time (median of five) and the page's size, then, in headless
Chromium driven through its DevTools pipe, the times the page itself
measures with performance.now(): the first paint, the end of the parse, the
search ready (its index built), and one typed search with the layout of what
it shows. Not a test: it times, it does not judge the machine.
    bench/page_html.py BUILD_DIR DATA_DIR [NOMBRE]
BUILD_DIR is a release build (citations-outil, bench/generer_citations)."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build, data = sys.argv[1], sys.argv[2]
nombre = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
outil = os.path.join(build, "citations-outil")
generateur = os.path.join(build, "bench", "generer_citations")
chromium = shutil.which("chromium") or "/usr/bin/chromium"
dossier = os.path.join(data, f"html-{nombre}")
os.makedirs(dossier, exist_ok=True)
recueil = os.path.join(dossier, "citations.dat")
page = os.path.join(dossier, "page.html")
if not os.path.exists(recueil):
    subprocess.run([generateur, str(nombre), "1", recueil], check=True)

durees = []
for _ in range(5):
    debut = time.perf_counter()
    subprocess.run([outil, "--fichier", recueil, "exporter", "--format", "html", "--sortie", page],
                   check=True)
    durees.append(time.perf_counter() - debut)
print(f"{nombre} citations : export html {statistics.median(durees) * 1000:.0f} ms (médiane de 5), "
      f"page de {os.path.getsize(page) / 1e6:.1f} Mo")


class Chromium:
    """One browser on the DevTools pipe (descriptors 3 and 4, messages ended by NUL)."""

    def __init__(self, url):
        self.profil = tempfile.mkdtemp()
        vers_lui, self.ecriture = os.pipe()
        self.lecture, depuis_lui = os.pipe()
        options = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={self.profil}",
                   "--window-size=412,915", "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            options.append("--no-sandbox")

        def descripteurs():
            os.dup2(vers_lui, 3)
            os.dup2(depuis_lui, 4)

        self.processus = subprocess.Popen([chromium, *options, url], pass_fds=(3, 4),
                                          preexec_fn=descripteurs, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        os.close(vers_lui)
        os.close(depuis_lui)
        self.suivant = 0
        self.reste = b""
        self.session = None

    def commande(self, methode, **params):
        self.suivant += 1
        message = {"id": self.suivant, "method": methode, "params": params}
        if self.session and not methode.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self.ecriture, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.reste:
                octets = os.read(self.lecture, 1 << 20)
                if not octets:
                    raise RuntimeError("chromium s'est arrêté")
                self.reste += octets
            ligne, self.reste = self.reste.split(b"\0", 1)
            reponse = json.loads(ligne)
            if reponse.get("id") == self.suivant:
                if "error" in reponse:
                    raise RuntimeError(reponse["error"])
                return reponse["result"]

    def evaluation(self, expression):
        for _ in range(100):
            try:
                resultat = self.commande("Runtime.evaluate", expression=expression,
                                         awaitPromise=True, returnByValue=True)
                return resultat["result"].get("value")
            except RuntimeError as erreur:
                # The blank document went away under the evaluation.
                if "context was destroyed" not in str(erreur):
                    raise
        raise RuntimeError("la page ne se stabilise pas")

    def fin(self):
        self.processus.kill()
        self.processus.wait()
        shutil.rmtree(self.profil, ignore_errors=True)


navigateur = Chromium("file://" + os.path.abspath(page))
try:
    for _ in range(100):
        cibles = navigateur.commande("Target.getTargets")["targetInfos"]
        pages = [c for c in cibles if c["type"] == "page"]
        if pages:
            break
        time.sleep(0.05)
    navigateur.session = navigateur.commande("Target.attachToTarget", targetId=pages[0]["targetId"],
                                             flatten=True)["sessionId"]
    # The browser's first document is a blank one until the page replaces it.
    while navigateur.evaluation("location.protocol") != "file:":
        time.sleep(0.005)
    # The page says its search is ready when its keyword list is filled.
    mesures = navigateur.evaluation("""new Promise(function (fin) {
      var attente = function () {
        var nav = performance.getEntriesByType('navigation')[0];
        if (!nav || !nav.loadEventEnd || document.getElementById('clef').options.length < 2)
          return setTimeout(attente, 5);
        var pret = performance.now();
        var peinture = performance.getEntriesByType('paint')
          .filter(function (p) { return p.name === 'first-contentful-paint'; })[0];
        var champ = document.getElementById('q'), t0 = performance.now();
        champ.value = 'raison';
        champ.dispatchEvent(new Event('input'));
        var t1 = performance.now();
        void document.body.offsetHeight;
        var t2 = performance.now();
        champ.value = 'raison éternité';
        champ.dispatchEvent(new Event('input'));
        var t3 = performance.now();
        void document.body.offsetHeight;
        var t4 = performance.now();
        fin({peinture: peinture ? peinture.startTime : -1, analyse: nav.domContentLoadedEventEnd,
             charge: nav.loadEventEnd, pret: pret, recherche: t1 - t0, mise_en_page: t2 - t1,
             recherche2: t3 - t2, mise_en_page2: t4 - t3,
             compte: document.getElementById('compte').textContent,
             tas: performance.memory ? performance.memory.usedJSHeapSize : -1});
      };
      attente();
    })""")
finally:
    navigateur.fin()
print(f"chromium : première peinture {mesures['peinture']:.0f} ms, page lue {mesures['analyse']:.0f} ms, "
      f"chargée {mesures['charge']:.0f} ms, recherche prête {mesures['pret']:.0f} ms, "
      f"tas JavaScript {mesures['tas'] / 1e6:.0f} Mo")
print(f"« raison » : {mesures['recherche']:.1f} ms de script + {mesures['mise_en_page']:.1f} ms de "
      f"mise en page ; « raison éternité » : {mesures['recherche2']:.1f} + "
      f"{mesures['mise_en_page2']:.1f} ms ({mesures['compte']})")
