#pragma once

// Runs console code with std::cin fed from a string and std::cout / std::cerr captured,
// the way a piped session would see them.

#include <iostream>
#include <sstream>
#include <string>

class Cattura {
public:
    explicit Cattura(const std::string& ingresso)
        : ingresso(ingresso),
          vecchioIn(std::cin.rdbuf(this->ingresso.rdbuf())),
          vecchioOut(std::cout.rdbuf(uscita.rdbuf())),
          vecchioErr(std::cerr.rdbuf(errori.rdbuf())) {
        std::cin.clear();
    }
    ~Cattura() {
        std::cin.rdbuf(vecchioIn);
        std::cout.rdbuf(vecchioOut);
        std::cerr.rdbuf(vecchioErr);
        std::cin.clear();
    }
    Cattura(const Cattura&) = delete;
    Cattura& operator=(const Cattura&) = delete;

    std::string schermo() const { return uscita.str(); }
    std::string erroriScritti() const { return errori.str(); }

private:
    std::istringstream ingresso;
    std::ostringstream uscita;
    std::ostringstream errori;
    std::streambuf* vecchioIn;
    std::streambuf* vecchioOut;
    std::streambuf* vecchioErr;
};

/// The title every screen starts with (nothing is cleared: the output is not a terminal).
inline const std::string TITOLO = "\n\t\t\tGestione contatti\n";
