#version 300 es
int main() {
    return 0;
}
