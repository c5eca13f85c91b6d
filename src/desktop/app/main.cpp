#include "desktop/app/Application.h"

int main(int argc, char** argv) { return quilo::runApplication(argc, argv); }
