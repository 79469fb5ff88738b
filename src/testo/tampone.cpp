// What a buffer does the same on every platform: handing its memory over. Taking and giving
// back the memory is each platform's own (tampone_posix.cpp, tampone_windows.cpp).

#include "testo/tampone.h"

#include <charconv>
#include <utility>

Tampone::Tampone(Tampone&& altro) noexcept
    : dati(std::exchange(altro.dati, nullptr)),
      usati(std::exchange(altro.usati, 0)),
      capacita(std::exchange(altro.capacita, 0)),
      mappati(std::exchange(altro.mappati, 0)) {}

Tampone& Tampone::operator=(Tampone&& altro) noexcept {
    Tampone vecchio(std::move(*this));
    dati = std::exchange(altro.dati, nullptr);
    usati = std::exchange(altro.usati, 0);
    capacita = std::exchange(altro.capacita, 0);
    mappati = std::exchange(altro.mappati, 0);
    return *this;
}

std::size_t blocchiLiberi(std::string_view buddyinfo, unsigned ordine) {
    // Each line: "Node 0, zone   Normal  13490  10800 ...", the free blocks of 1, 2, 4, ...
    // pages.
    std::size_t liberi = 0;
    while (!buddyinfo.empty()) {
        const auto fine = buddyinfo.find('\n');
        std::string_view riga = buddyinfo.substr(0, fine);
        buddyinfo.remove_prefix(fine == std::string_view::npos ? buddyinfo.size() : fine + 1);
        const auto zona = riga.find(" zone ");
        if (zona == std::string_view::npos) continue;
        riga.remove_prefix(zona + 6);
        const auto prossimo = [&riga]() {
            const auto inizio = riga.find_first_not_of(' ');
            riga.remove_prefix(inizio == std::string_view::npos ? riga.size() : inizio);
            const auto spazio = riga.find(' ');
            const std::string_view parola = riga.substr(0, spazio);
            riga.remove_prefix(parola.size());
            return parola;
        };
        if (prossimo() == "DMA") continue;
        for (unsigned k = 0;; ++k) {
            const std::string_view parola = prossimo();
            std::size_t quanti = 0;
            const auto letto = std::from_chars(parola.data(), parola.data() + parola.size(), quanti);
            if (parola.empty() || letto.ec != std::errc() || letto.ptr != parola.data() + parola.size())
                break;
            if (k >= ordine && k - ordine < 32) liberi += quanti << (k - ordine);
        }
    }
    return liberi;
}
