// Exits with the number of arguments it was given, as the C run-time splits its command line.
int main(int argc, char**) { return argc - 1; }
