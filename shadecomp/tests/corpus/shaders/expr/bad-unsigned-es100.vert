#version 100
void main() {
    int u = 3u;
    gl_Position = vec4(0.0);
}
