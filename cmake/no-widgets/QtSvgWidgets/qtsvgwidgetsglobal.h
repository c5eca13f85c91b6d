// The same stop as QtWidgets/qtwidgetsglobal.h beside it, for the SVG widgets.
#error "The logic builds without widgets: widgets live in src/desktop/ui/ (see docs/ARCHITECTURE.md)"
