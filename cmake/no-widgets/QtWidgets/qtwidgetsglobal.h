// Found before Qt's own header of this name by the libraries of the logic
// (quilo_add_library), which do not link Qt Widgets: every widget header
// includes it first, so `<QtWidgets/QWidget>` stops here instead of compiling.
#error "The logic builds without widgets: widgets live in src/desktop/ui/ (see docs/ARCHITECTURE.md)"
