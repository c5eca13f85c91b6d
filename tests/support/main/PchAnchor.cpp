// Owns the precompiled header that every test binary reuses.
int quiloTestPchAnchor() { return 0; }
