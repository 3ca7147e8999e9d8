// The queue's drain times and tesmo fai's handoff, each against what it must beat, printed as tables.
#include "coda.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "registry/registro.hpp"

namespace tesmo::banco {

namespace {

namespace fs = std::filesystem;

// Nothing inside the text is escaped, so it must hold no single quote of its own.
std::string citato(const std::string& testo) { return "'" + testo + "'"; }

// Shell lines in `cartella` with the project's data directory and a fixed git identity; aborts on failure.
void sh(const std::string& cartella, const std::string& dati, const std::string& comando) {
  // The braces stand on lines of their own, so the redirection covers the whole command and the
  // command may end in anything, even a background job. The group's status is that of its last
  // line: a script ending in a bare "wait" succeeds whatever its jobs returned. With HOME in the
  // data directory, git reads no personal configuration from the user's home.
  auto riga = "cd " + citato(cartella) + " && export TESMO_HOME=" + citato(dati) + " HOME=" + citato(dati) +
              " GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b && {\n" +
              comando + "\n} >/dev/null 2>&1";
  if (std::system(riga.c_str()) != 0) {
    std::fprintf(stderr, "tesmo-banco: non riesce: %s\n", riga.c_str());
    std::abort();
  }
}

struct Progetto {
  std::string repo, dati, giri;  // giri: one line per verification run, written by the command itself
  std::vector<std::string> alberi;
};

// A project with `rami` agent branches of one commit each (the one at `rotto` adds rotto.txt), all declared
// ready in order, and a verification command in which GIRI names the runs' log.
Progetto prepara(const std::string& lavoro, const std::string& nome, int rami, int rotto, std::string comando,
                 const std::string& tesmo, const std::string& osserva) {
  Progetto p;
  auto base = lavoro + "/coda-" + nome;
  // A registry or run log left by an earlier benchmark would be counted as this one's, so the
  // folder starts empty.
  fs::remove_all(base);
  fs::create_directories(base + "/repo");
  fs::create_directories(base + "/dati");
  fs::permissions(base + "/dati", fs::perms::owner_all, fs::perm_options::replace);
  // Canonical, because this string is the project's key in config.json and again in the registry,
  // where voce looks it up literally.
  p.repo = fs::canonical(base + "/repo").string();
  p.dati = fs::canonical(base + "/dati").string();
  p.giri = p.dati + "/giri.txt";
  sh(p.repo, p.dati, "git init -q -b main . && echo base > base.txt && git add -A && git commit -q -m base");
  for (int i = 0; i < rami; ++i) {
    auto albero = base + "/wt-" + std::to_string(i);
    // Each branch adds a file no other branch has, so merging them never conflicts. With `rotto`
    // at -1 no index matches and every branch is a good one.
    auto file = i == rotto ? std::string("rotto.txt") : "f" + std::to_string(i) + ".txt";
    sh(p.repo, p.dati, "git worktree add -q -b agente-" + std::to_string(i) + " " + citato(albero));
    sh(albero, p.dati,
       "echo " + std::to_string(i) + " > " + file + " && git add -A && git commit -q -m lavoro");
    p.alberi.push_back(albero);
  }
  // The search restarts from the beginning after each replacement, so the log's path must not
  // itself contain GIRI in capitals, or the loop would not end.
  for (auto at = comando.find("GIRI"); at != std::string::npos; at = comando.find("GIRI"))
    comando.replace(at, 4, citato(p.giri));
  // The stream is a temporary: it closes at the end of the statement, so the file is complete
  // before the observer starts below.
  std::ofstream(p.dati + "/config.json")
      << Json{{"progetti", {{p.repo, {{"guardia", true}, {"verifica", comando}}}}}}.dump();
  sh(p.repo, p.dati, citato(osserva) + " --una-volta --senza-coda");
  for (const auto& albero : p.alberi) sh(albero, p.dati, citato(tesmo) + " pronto lavoro");
  return p;
}

}  // namespace

// Both vectors are copies because posix_spawn takes mutable strings. `env` is the child's whole
// environment, with nothing inherited, and argv[0] must be a path since PATH is not searched. The
// caller owns the returned pid and must stop and reap it.
pid_t inFondo(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> pa, pe;
  for (auto& x : argv) pa.push_back(x.data());
  pa.push_back(nullptr);
  for (auto& x : env) pe.push_back(x.data());
  pe.push_back(nullptr);
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (::posix_spawn(&pid, pa[0], &azioni, nullptr, pa.data(), pe.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&azioni);
  return pid;
}

namespace {

pid_t avvia(const std::string& osserva, const Progetto& p) {
  return inFondo({osserva, p.repo}, {"PATH=/usr/bin:/bin", "HOME=" + p.dati, "TESMO_HOME=" + p.dati});
}

// The wait has no time limit and reaps the child, so call this once for each pid.
void ferma(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// An unreadable file, one that does not decode and a project not yet listed all give nullopt,
// which finche takes as "not yet" and polls again.
std::optional<ProgettoRegistro> voce(const Progetto& p) {
  auto testo = leggiFile(p.dati + "/registro.json");
  auto r = testo ? LetturaRegistro::decodifica(*testo) : std::nullopt;
  if (!r || r->progetti.count(p.repo) == 0) return std::nullopt;
  return r->progetti.at(p.repo);
}

// Counts newlines, and the commands write theirs before sleeping, so a run still in progress is
// included. No log yet means no runs.
int giri(const Progetto& p) {
  auto testo = leggiFile(p.giri);
  return testo ? static_cast<int>(std::count(testo->begin(), testo->end(), '\n')) : 0;
}

// Seconds from `inizio` until `fatto` holds of the project's registry entry; -1 past `limite`.
double finche(const Progetto& p, double inizio, double limite,
              const std::function<bool(const ProgettoRegistro&)>& fatto) {
  // The caller takes `inizio`, so work done before this call counts too. Polling every 20 ms can
  // make the result late by about that much.
  while (adesso() - inizio < limite) {
    if (auto v = voce(p); v && fatto(*v)) return adesso() - inizio;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool daSistemare(const ProgettoRegistro& v, const std::string& ramo) {
  return std::any_of(v.sessioni.begin(), v.sessioni.end(), [&](const Sessione& s) {
    return s.ramo == ramo && s.stato == StatoSessione::daSistemare;
  });
}

struct Scenario {
  const char* id;  // its folder
  const char* nome;
  int rami;
  int rotto;      // the branch that fails, or -1
  // Must agree with the sleep in `comando`: nothing measures it, and the verification time printed
  // is this multiplied by the runs.
  double durata;  // seconds of one run
  const char* comando;
  std::function<double(int giri)> obiettivo;  // the drain time to beat
  const char* detto;
};

// A timeout arrives as -1, which would pass any "at most" target, hence the separate check on its
// sign.
void riga(const char* nome, int rami, int n, double durata, double drenaggio, const char* detto, bool ok) {
  std::printf("| %s | %d | %d | %.0f s | %.1f s | %s | %s |\n", nome, rami, n, n * durata, drenaggio, detto,
              ok && drenaggio >= 0 ? "met" : "MISSED");
  std::fflush(stdout);
}

// Runs a scenario to its end and returns its project, with the observer still running when `tieni`.
Progetto drena(const Scenario& s, const std::string& tesmo, const std::string& osserva,
               const std::string& lavoro, pid_t* tieni) {
  auto p = prepara(lavoro, s.id, s.rami, s.rotto, s.comando, tesmo, osserva);
  // With 6 branches and one bad, 5 must be merged and the bad one marked to fix before the drain
  // is over.
  auto attesi = static_cast<std::size_t>(s.rotto < 0 ? s.rami : s.rami - 1);
  auto rotto = "agente-" + std::to_string(s.rotto);
  auto inizio = adesso();
  auto pid = avvia(osserva, p);
  auto d = finche(p, inizio, 300, [&](const ProgettoRegistro& v) {
    return v.raccolta.size() == attesi && (s.rotto < 0 || daSistemare(v, rotto));
  });
  // The target gets the actual number of runs: a flaky scenario that took 4 runs of 3 s has 4 × 3
  // + 2 = 14 s.
  riga(s.nome, s.rami, giri(p), s.durata, d, s.detto, d <= s.obiettivo(giri(p)));
  if (tieni != nullptr) {
    *tieni = pid;
  } else {
    ferma(pid);
  }
  return p;
}

// A person's commit on the trunk under merged branches: the collection is rebuilt, verified once.
void troncoMosso(const Progetto& p, pid_t pid, int rami, double durata) {
  auto prima = giri(p);
  auto inizio = adesso();
  sh(p.repo, p.dati, "echo t > tronco.txt && git add -A && git commit -q -m tronco");
  // The collection already holds every branch before the commit, so its size alone would match at
  // once. Requiring a verification no older than `inizio` rules out the one left from the drain.
  auto d = finche(p, inizio, 120, [&](const ProgettoRegistro& v) {
    return v.verifica && v.verifica->quando >= inizio && v.raccolta.size() == static_cast<std::size_t>(rami);
  });
  auto n = giri(p) - prima;
  riga("trunk moved under the 6 merged", rami, n, durata, d, "one run", n == 1);
  ferma(pid);
}

struct Passaggi {
  std::vector<double> attese;  // from one command's end to the next one's start
  bool inOrdine = true;
};

// Eight waiters from eight worktrees arrive a tenth of a second apart behind a holder; each command stamps
// its start and end. The handoffs are the gaps between one end and the next start.
Passaggi passaggi(const Progetto& p, const std::string& tesmo) {
  auto stampi = p.dati + "/passaggi.txt";
  fs::remove(stampi);
  // The $(date) calls sit inside single quotes, so they expand when the command runs, not when it
  // is queued. The quotes around the path close and reopen the outer ones, so the path reaches the
  // inner command bare and must hold no spaces.
  auto fai = [&](int i, const char* quanto) {
    auto n = std::to_string(i);
    return "(cd " + citato(p.alberi[static_cast<std::size_t>(i)]) + " && " + citato(tesmo) + " fai 'echo " +
           n + " $(date +%s.%N) >> " + citato(stampi) + "; sleep " + quanto + "; echo " + n +
           " $(date +%s.%N) >> " + citato(stampi) + "') >/dev/null 2>&1 &\nsleep 0.1\n";
  };
  // The holder sleeps 1 s and the last waiter is launched after about 0.8 s, so all eight are
  // meant to be queued before the first handoff.
  std::string script = fai(0, "1");
  for (int i = 1; i <= 8; ++i) script += fai(i, "0.2");
  sh(p.repo, p.dati, script + "wait");
  Passaggi r;
  std::istringstream righe(leggiFile(stampi).value_or(""));
  int chi = 0, atteso = 0;
  double quando = 0, fine = 0;
  // Commands that run one at a time leave alternating start and end lines. If two overlapped, a
  // line would be read in the wrong role and the order check would fail.
  for (bool inizio = true; righe >> chi >> quando; inizio = !inizio) {
    if (inizio) {
      r.inOrdine = r.inOrdine && chi == atteso++;
      // The holder follows nobody, so it adds no gap. If 0 ends at 101.000 and 1 starts at
      // 101.030, the handoff is 0.030 s.
      if (chi > 0) r.attese.push_back(quando - fine);
    } else {
      fine = quando;
    }
  }
  // Catches commands that never ran, which would otherwise leave a short but orderly list.
  r.inOrdine = r.inOrdine && atteso == 9;
  return r;
}

}  // namespace

void coda(const std::string& tesmo, const std::string& osserva, const std::string& lavoro) {
  auto runs = [](double durata) { return [durata](int n) { return n * durata + 2; }; };
  const Scenario scenari[] = {
      {"buoni6", "6 good", 6, -1, 3, "echo x >> GIRI; sleep 3", [](int) { return 2 * 3.0 + 2; },
       "≤ 2 runs + 2 s"},
      {"rotto6", "6, the 3rd bad", 6, 2, 3, "echo x >> GIRI; sleep 3; test ! -e rotto.txt",
       [](int) { return 5 * 3.0 + 2; }, "≤ 5 runs + 2 s"},
      {"instabile6", "6, flaky (every other run fails)", 6, -1, 3,
       "echo x >> GIRI; sleep 3; [ $(( $(wc -l < GIRI) % 2 )) -eq 0 ]", runs(3), "≤ its runs + 2 s"},
      {"buoni20", "20 good", 20, -1, 1, "echo x >> GIRI; sleep 1", [](int) { return 10.0; }, "≤ 10 s"},
  };
  std::printf("\n### The merge queue: ready branches until all are merged (or the bad one is to fix)\n\n");
  std::printf("| Scenario | Branches | Runs | Verification time | Drain | Target | |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::optional<Progetto> venti;
  for (const auto& s : scenari) {
    pid_t pid = 0;
    // Matched on the printed label, so renaming that scenario would drop the trunk measurement.
    // troncoMosso then stops the observer that drena left running.
    bool mossa = std::string(s.nome) == "6 good";
    auto p = drena(s, tesmo, osserva, lavoro, mossa ? &pid : nullptr);
    if (mossa) troncoMosso(p, pid, s.rami, s.durata);
    // passaggi needs nine worktrees, which only this scenario has. Its observer is already stopped
    // by now.
    if (s.rami == 20) venti = p;
  }
  std::vector<double> attese;
  bool inOrdine = true;
  for (int giro = 0; giro < 3 && venti; ++giro) {
    auto r = passaggi(*venti, tesmo);
    attese.insert(attese.end(), r.attese.begin(), r.attese.end());
    inOrdine = inOrdine && r.inOrdine;
  }
  std::sort(attese.begin(), attese.end());
  // Takes the element at the rank rounded down, without interpolating: of 24 gaps, the median is
  // index 11 and the quartiles are 5 and 17.
  auto q = [&](double f) {
    return attese.empty() ? 0 : attese[static_cast<std::size_t>(f * static_cast<double>(attese.size() - 1))];
  };
  std::printf("\n### tesmo fai: 8 waiters behind a holder, three rounds\n\n");
  std::printf(
      "| Handoffs | Median | p25–p75 | Worst | Arrival order kept | Target | "
      "|\n|---|---|---|---|---|---|---|\n");
  std::printf("| %zu | %.1f ms | %.1f–%.1f ms | %.1f ms | %s | median ≤ 100 ms, order kept | %s |\n",
              attese.size(), q(0.5) * 1e3, q(0.25) * 1e3, q(0.75) * 1e3, q(1) * 1e3, inOrdine ? "yes" : "no",
              inOrdine && q(0.5) <= 0.1 ? "met" : "MISSED");
  std::fflush(stdout);
}

}  // namespace tesmo::banco
