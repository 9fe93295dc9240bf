// A source in a folder that no layer owns.
int main() { return 0; }
