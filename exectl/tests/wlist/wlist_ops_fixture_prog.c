/* A tiny ELF program that the whitelist-operation tests copy around as a fixture. */
int main(void) { return 0; }
