// A source at the root, which no layer owns.
int main() { return 0; }
