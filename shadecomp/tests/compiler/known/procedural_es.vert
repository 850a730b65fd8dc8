#ifdef GL_ES
precision highp float;
#endif
attribute vec4 myVertex;
attribute vec4 myVertex1;
attribute vec4 myVertex2;
attribute vec4 myVertex3;
attribute vec4 myVertex4;
uniform mediump float time;
varying vec4 vVertex;
varying vec4 vVertex1;
varying vec4 vVertex2;
varying vec4 vVertex3;
varying vec4 vVertex4;
float edgeTerm(vec4 v, float phase)
{
        float ramp = clamp(v.x * 0.5 + phase * time, 0.0, 1.0);
        float wave = smoothstep(-1.0, 1.0, sin(v.y * 3.0 + time + phase));
        float ridge = clamp(abs(fract(v.x * 2.0 + time * 0.5) - 0.5) * 4.0 - 1.0, -1.0, 1.0);
        float crest = smoothstep(0.2, 0.8, fract(v.z * 1.5 - time * 0.25 + phase));
        float blendA = mix(ramp, wave, clamp(v.z * v.z, 0.0, 1.0));
        float blendB = mix(ridge, crest, smoothstep(0.0, 1.0, fract(phase + time * 0.05)));
        return mix(blendA, blendB, clamp(0.5 + 0.5 * sin(time * 0.3 + phase * 6.0), 0.0, 1.0));
}
float bodyTerm(vec4 v, float phase)
{
        float lift = smoothstep(0.0, 2.0, abs(v.w - phase) + 0.25 * time);
        float fold = clamp(cos(v.x + v.z - time * 0.75), -0.5, 0.5) + 0.5;
        float swell = smoothstep(-0.5, 0.5, sin(v.y * 2.0 - time * 1.25 + phase * 3.0));
        float shelf = clamp(floor(v.w * 4.0 + time * 0.5) * 0.25 - phase, 0.0, 1.0);
        float blendA = mix(fold, lift, smoothstep(0.1, 0.9, fract(time * 0.1 + phase)));
        float blendB = mix(swell, shelf, clamp(v.x * v.y + 0.5, 0.0, 1.0));
        return mix(blendA, blendB, smoothstep(0.0, 1.0, fract(time * 0.2 - phase)));
}
void main()
{
        float h = edgeTerm(myVertex, 0.100000000000000000000000000000);
        h += bodyTerm(myVertex, 0.2);
        h += edgeTerm(myVertex1, 0.3);
        h += bodyTerm(myVertex1, 0.4);
        h += edgeTerm(myVertex2, 0.5);
        h += bodyTerm(myVertex2, 0.6);
        h += edgeTerm(myVertex3, 0.7);
        h += bodyTerm(myVertex3, 0.8);
        h += edgeTerm(myVertex4, 0.9);
        h += bodyTerm(myVertex4, 1.0);
        h = h * 0.1;
        vVertex = myVertex;
        vVertex1 = myVertex1;
        vVertex2 = myVertex2;
        vVertex3 = myVertex3;
        vVertex4 = myVertex4;
        vec4 p = (myVertex + myVertex1 + myVertex2 + myVertex3 + myVertex4) * 0.2;
        gl_Position = vec4(p.x, p.y + h, p.z, 1.0);
}
