// Entry point of the node: placeholder until the command line lands.
int main() { return 0; }
