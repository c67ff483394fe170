// hask_app: the process entry point. Reads the command line and chooses the process mode.
// Main thread only.
int main() { return 0; }
