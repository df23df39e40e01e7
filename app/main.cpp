// Placeholder entry; start-up proper is built on top of the core library.
int main() { return 0; }
