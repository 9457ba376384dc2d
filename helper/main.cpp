// Saves the system's hosts file on request from the window that started it (through pkexec).
int main() {
    return 2;
}
