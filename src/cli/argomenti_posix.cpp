/*
 * Copies the arguments after the program name, none when argc is 0.
 */
#include "cli/linea_comando.h"

std::vector<std::string> argomentiProgramma(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}
