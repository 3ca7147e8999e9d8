// The terminal's side of `guarda`: ncurses, the keys, and the waits. Nothing here decides what is shown.
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/sveglia.hpp"
#include "panel/guarda.hpp"
#include "panel/porta.hpp"
#include "registry/registro.hpp"
#include "semaphore/semaforo.hpp"

namespace tesmo::Guarda {

namespace {

// The observer writes every 2 seconds: looking more often finds nothing new, and the elapsed times shown
// are in seconds anyway.
constexpr int kAttesaMs = 2000;

struct Fonte {
  std::vector<std::string> progetti;
  std::optional<Identita> letta;
  Istantanea istantanea;

  // Reads again what changed: the registry when its file is another one, the rest every time.
  void aggiorna() {
    auto id = identitaDi(Dove::registro());
    auto& i = istantanea;
    i.ora = adesso();
    if (id != letta || !id) {
      letta = id;
      i.registro = LetturaRegistro::leggi();
      i.spesa = Spesa::leggiRiepilogo();
      i.notizie = ultimeNotizie(Storia::leggi(), progetti);  // the observer writes them with the registry
    }
    i.progetti = progetti;
    i.attese.clear();
    for (const auto& a : agenti(i)) {
      if (i.attese.count(a.progetto) == 0) i.attese[a.progetto] = Semaforo::inAttesa(a.progetto);
    }
  }
};

// Wakes the screen's loop through a pipe whenever a file is put in place in the data directory, which is
// how the observer writes the registry: the loop then waits on the keyboard and the pipe together.
int svegliaInFondo() {
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  // Watching before the thread starts: a registry written from the first screen on is never missed.
  auto sveglia = std::make_unique<Sveglia>();
  sveglia->sorveglia(Dove::base(), true);
  std::thread([scrivi = tubo[1], sveglia = std::move(sveglia)] {
    for (;;) {
      if (sveglia->aspetta(60) && ::write(scrivi, "x", 1) < 0) return;
    }
  }).detach();
  return tubo[0];
}

void disegna(const std::vector<std::string>& righe) {
  erase();
  for (std::size_t r = 0; r < righe.size(); ++r) mvaddstr(static_cast<int>(r), 0, righe[r].c_str());
  refresh();
}

// Runs `porta` outside the screen, shows what it said, and waits for a key before coming back.
void eseguiPorta(const std::string& progetto) {
  def_prog_mode();
  endwin();
  std::printf("\n");
  int esito = Pannello::porta(progetto, false);
  std::printf("\n%s. Premi un tasto per tornare.\n", esito == 0 ? "Fatto" : "Non fatto");
  std::fflush(stdout);
  reset_prog_mode();
  nodelay(stdscr, FALSE);
  getch();
  refresh();
}

}  // namespace

int guardaTerminale(const std::vector<std::string>& progetti) {
  Fonte fonte{progetti, std::nullopt, {}};
  fonte.aggiorna();
  if (!::isatty(STDOUT_FILENO) || !::isatty(STDIN_FILENO)) {
    for (const auto& r : elenco(fonte.istantanea)) std::printf("%s\n", r.c_str());
    return 0;
  }
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  if (initscr() == nullptr) {
    for (const auto& r : elenco(fonte.istantanea)) std::printf("%s\n", r.c_str());
    return 0;
  }
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  set_escdelay(50);
  int sveglia = svegliaInFondo();
  Vista vista;
  std::string portaDi;  // the project whose collection waits for the answer
  for (;;) {
    getmaxyx(stdscr, vista.righe, vista.colonne);
    auto tutti = agenti(fonte.istantanea);
    if (!tutti.empty()) vista.scelto = std::min(vista.scelto, tutti.size() - 1);
    disegna(schermo(fonte.istantanea, vista));
    pollfd attese[2] = {{STDIN_FILENO, POLLIN, 0}, {sveglia, POLLIN, 0}};
    int pronti = ::poll(attese, sveglia >= 0 ? 2 : 1, kAttesaMs);
    if (pronti > 0 && sveglia >= 0 && (attese[1].revents & POLLIN)) {
      char svuota[64];
      [[maybe_unused]] auto letti = ::read(sveglia, svuota, sizeof svuota);
    }
    if (pronti > 0 && (attese[0].revents & (POLLIN | POLLHUP))) {
      nodelay(stdscr, TRUE);
      for (int tasto = getch(); tasto != ERR; tasto = getch()) {
        if (!vista.domanda.empty()) {
          if ((tasto == 's' || tasto == 'S') && !portaDi.empty()) eseguiPorta(portaDi);
          vista.domanda.clear();
          continue;
        }
        if (tasto == 'q' || tasto == 'Q') {
          endwin();
          return 0;
        }
        if (tasto == KEY_UP || tasto == 'k') vista.scelto = vista.scelto > 0 ? vista.scelto - 1 : 0;
        if (tasto == KEY_DOWN || tasto == 'j') vista.scelto += 1;
        if (tasto == '\n' || tasto == KEY_ENTER || tasto == 'd') vista.dettaglio = !tutti.empty();
        if (tasto == 27 || tasto == KEY_BACKSPACE) vista.dettaglio = false;
        if (tasto == 'p') {
          portaDi = tutti.empty() ? (progetti.empty() ? std::string() : progetti.front())
                                  : tutti[std::min(vista.scelto, tutti.size() - 1)].progetto;
          if (!portaDi.empty()) vista.domanda = "Porto la raccolta di " + portaDi + " nel tronco? (s/n)";
        }
      }
      nodelay(stdscr, FALSE);
    }
    fonte.aggiorna();
  }
}

}  // namespace tesmo::Guarda
