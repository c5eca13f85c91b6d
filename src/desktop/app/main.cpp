#include "desktop/app/Application.h"

int main(int argc, char** argv) { quilo::endProcess(quilo::runApplication(argc, argv)); }
