#version 130
out float gl_ClipDistance[2];
void main() {
    gl_ClipDistance[1] = 1.0;
    gl_Position = vec4(0.0);
}
